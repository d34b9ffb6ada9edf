#!/usr/bin/env python3
"""Fails when a file of a lower room of src/ includes a header of a higher one,
or when a room's library does not link exactly the rooms its files include.

Each room is a folder of src/ and a library of its own (velmio_room in
CMakeLists.txt); a room builds on the rooms listed before it and never on
those after it, so the libraries link in one direction. A file may include
its own room and any lower room. A room links PUBLIC the rooms its headers
include and PRIVATE those its sources alone include. Every break is printed
with the offending line.

    scripts/check_includes.py [checkout]      (default: the checkout holding this script)
"""
import os
import re
import sys

# The rooms, lowest first. A folder not listed here is an error, so that a
# new folder takes its place in the order when it is made.
ROOMS = [
    "text",               # numbers, floats, times, ids as text; rounding
    "base",               # settings from the environment, log lines, event counts, worker threads
    "json",               # JSON values, writing and reading
    "db",                 # PostgreSQL: connections, pool, replicas, rows, table access
    "routing",            # request and reply values, routes, router, request chain, replies
    "http",               # the HTTP server: reading, limits, deadlines, connection caps, stopping
    "ops",                # metrics, probes, readiness, the stop sequence, the service's own routes
    "realtime/engine",    # Engine.IO: sessions, polling, WebSocket
    "realtime/socketio",  # Socket.IO: packets, namespaces, rooms, sockets
    "auth",
    "chat",               # the /chat namespace, chat routes, the realtime server, notifications out
    "realtime/redis",     # rooms and refreshes shared between processes through Redis
    "notifications",
    "matching",
    "finance",
    "bookings",
    "partners",
    "admin",
    "",                   # src/ itself: main.cpp and the route table
]
LEVEL = {room: i for i, room in enumerate(ROOMS)}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(path):
    """The room of a path relative to src/, or None when no room holds it."""
    folder = os.path.dirname(path)
    return folder if folder in LEVEL else None


def check(src):
    problems = []
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            room = room_of(path)
            if room is None:
                problems.append(f"src/{path}: its folder is no room (add it to ROOMS in {sys.argv[0]})")
                continue
            with open(os.path.join(src, path), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = room_of(m.group(1))
                    if target is not None and LEVEL[target] > LEVEL[room]:
                        problems.append(f"src/{path}:{number}: {line.strip()}: "
                                        f"{room or 'src'} is below {target} and may not include it")
    return problems


def library(room):
    return "velmio_" + os.path.basename(room)


def included_rooms(src):
    """For each room, {library: (how, first include)}: how is PUBLIC when a
    header includes it, else PRIVATE."""
    rooms = {room: {} for room in ROOMS if room and os.path.isdir(os.path.join(src, room))}
    for room in rooms:
        folder = os.path.join(src, room)
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            how = "PRIVATE" if name.endswith(".cpp") else "PUBLIC"
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    target = room_of(m.group(1)) if m else None
                    if target is None or target in ("", room):
                        continue
                    seen = rooms[room].get(library(target))
                    if seen is None or (seen[0] == "PRIVATE" and how == "PUBLIC"):
                        rooms[room][library(target)] = (how, f"src/{room}/{name}:{number}: {line.strip()}")
    return rooms


ROOM_CALL = re.compile(r"^velmio_room\(([^)]*)\)", re.M)


def declared_links(cmake_text):
    """For each velmio_room(dir ...) of CMakeLists.txt, {library: PUBLIC|PRIVATE}."""
    declared = {}
    for m in ROOM_CALL.finditer(cmake_text):
        words = m.group(1).split()
        how, links = None, {}
        for w in words[1:]:
            if w in ("PUBLIC", "PRIVATE", "INTERFACE"):
                how = w
            elif w.startswith("velmio_"):
                links[w] = how
        declared[words[0]] = links
    return declared


def check_links(src, cmake):
    problems = []
    with open(cmake, encoding="utf-8") as f:
        declared = declared_links(f.read())
    for room, needs in included_rooms(src).items():
        if room not in declared:
            problems.append(f"{cmake}: no velmio_room({room} ...) for the room src/{room}")
            continue
        links = declared[room]
        for lib, (how, where) in needs.items():
            if links.get(lib) != how:
                problems.append(f"{where}: {room} must link {lib} {how} (CMakeLists.txt: {links.get(lib) or 'not at all'})")
        for lib in links:
            if lib not in needs:
                problems.append(f"{cmake}: velmio_room({room}) links {lib}, which none of its files includes")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(root, "src")
    problems = check(src) + check_links(src, os.path.join(root, "CMakeLists.txt"))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) with the rooms: fix the include, or the room order here and in CMakeLists.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
