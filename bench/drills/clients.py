#!/usr/bin/python3
"""Hostile and fragile clients for bench/drills.sh, on loopback only. Each
subcommand runs a bounded number of connections for a bounded time and prints
one line "RESULT key=value ..." for the drill table.

  clients.py slowidle --port P --slow 5000 --idle 5000 [--limit 150]
  clients.py hold     --port P --count 1500 --seconds 20 --release-file F
  clients.py bodies   --port P --pid PID --ok 200 --big 200 --path /auth/login
  clients.py vanish   --port P --pid PID --ws 5000 --polling 1000 [--limit 150]
  clients.py timeline --port P --users FILE --seconds 25 --out F

Sockets are plain non-blocking sockets driven by asyncio's sock_* calls, so
large bodies are sent from one shared buffer instead of being copied per
connection.
"""

import argparse
import asyncio
import base64
import json
import os
import random
import socket
import sys
import time

HOST = "127.0.0.1"


def rss_kb(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


async def connect(port):
    loop = asyncio.get_running_loop()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    await loop.sock_connect(s, (HOST, port))
    return s


async def read_reply(s, limit=30.0):
    """Reads one HTTP reply with a Content-Length body; returns (status, body)."""
    loop = asyncio.get_running_loop()
    data = b""
    end = time.monotonic() + limit
    while True:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if sep:
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(rest) >= length:
                return int(head.split(b" ")[1]), rest[:length]
        left = end - time.monotonic()
        if left <= 0:
            raise TimeoutError("no reply")
        chunk = await asyncio.wait_for(loop.sock_recv(s, 65536), left)
        if not chunk:
            raise ConnectionError("closed before the reply")
        data += chunk


async def closed_after(s, start, limit):
    """Seconds from start until the server closes s, or None past the limit."""
    loop = asyncio.get_running_loop()
    end = start + limit
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        try:
            chunk = await asyncio.wait_for(loop.sock_recv(s, 4096), left)
        except asyncio.TimeoutError:
            return None
        except (ConnectionResetError, OSError):
            return time.monotonic() - start
        if not chunk:
            return time.monotonic() - start


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


# --- slow and idle connections -------------------------------------------------

async def slowidle(a):
    loop = asyncio.get_running_loop()
    head = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 400 + b"\r\n\r\n"
    results = {"slow": [], "idle": []}
    opened = {"slow": 0, "idle": 0}

    async def one(kind):
        try:
            s = await connect(a.port)
        except OSError:
            return
        opened[kind] += 1
        start = time.monotonic()
        try:
            watch = asyncio.ensure_future(closed_after(s, start, a.limit))
            if kind == "slow":
                for i in range(len(head)):
                    if watch.done():
                        break
                    try:
                        await loop.sock_sendall(s, head[i:i + 1])
                    except OSError:
                        break
                    await asyncio.sleep(1.0)
            results[kind].append(await watch)
        finally:
            s.close()

    tasks = []
    for i in range(max(a.slow, a.idle)):
        for kind, n in (("slow", a.slow), ("idle", a.idle)):
            if i < n:
                tasks.append(asyncio.ensure_future(one(kind)))
        if i % 200 == 199:
            await asyncio.sleep(0.05)  # let the accepts keep up
    print("OPENED slow=%d idle=%d" % (opened["slow"], opened["idle"]), flush=True)
    await asyncio.gather(*tasks)
    parts = []
    for kind in ("slow", "idle"):
        times = [t for t in results[kind] if t is not None]
        parts.append("%s_open=%d %s_closed=%d %s_close_max_s=%.1f" % (
            kind, opened[kind], kind, len(times), kind, max(times) if times else float("nan")))
    print("RESULT " + " ".join(parts), flush=True)


# --- descriptor exhaustion: hold connections until told to let go ---------------

async def hold(a):
    held = []
    for _ in range(a.count):
        try:
            held.append(await asyncio.wait_for(connect(a.port), 5))
        except (OSError, asyncio.TimeoutError):
            break
    print("HELD %d" % len(held), flush=True)
    end = time.monotonic() + a.seconds
    while time.monotonic() < end and not os.path.exists(a.release_file):
        await asyncio.sleep(0.05)
    for s in held:
        s.close()
    print("RESULT held=%d" % len(held), flush=True)


# --- concurrent large bodies ------------------------------------------------------

async def bodies(a):
    ok_size, big_size = 10 * 1024 * 1024, 11 * 1024 * 1024
    loop = asyncio.get_running_loop()

    def payload(n):
        # {"email":"aaa...@x","password":"x"} padded to exactly n bytes
        fixed = b'{"email":"@x","password":"x"}'
        return b'{"email":"' + b"a" * (n - len(fixed)) + b'@x","password":"x"}'

    bodies_ = {"ok": memoryview(payload(ok_size)), "big": memoryview(payload(big_size))}
    statuses = {"ok": {}, "big": {}}
    peak = [rss_kb(a.pid)]
    base = peak[0]

    async def one(kind):
        body = bodies_[kind]
        try:
            s = await connect(a.port)
            head = ("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: %d\r\nConnection: close\r\n\r\n" % (a.path, len(body))).encode()
            await loop.sock_sendall(s, head)
            try:
                for i in range(0, len(body), 1 << 20):
                    await loop.sock_sendall(s, body[i:i + (1 << 20)])
            except OSError:
                pass  # a refusal may come before the whole body
            status, _ = await read_reply(s, 120)
        except Exception as e:  # noqa: BLE001 - counted by kind
            status = type(e).__name__
        finally:
            s.close()
        statuses[kind][status] = statuses[kind].get(status, 0) + 1

    async def sample():
        while True:
            peak.append(rss_kb(a.pid))
            await asyncio.sleep(0.05)

    sampler = asyncio.ensure_future(sample())
    start = time.monotonic()
    kinds = ["ok"] * a.ok + ["big"] * a.big
    random.Random(1).shuffle(kinds)
    await asyncio.gather(*(one(k) for k in kinds))
    took = time.monotonic() - start
    sampler.cancel()
    hwm = rss_kb(a.pid, "VmHWM")
    print("RESULT base_rss_mb=%.0f peak_rss_mb=%.0f hwm_mb=%.0f seconds=%.1f ok=%s big=%s" % (
        base / 1024, max(peak) / 1024, hwm / 1024, took,
        json.dumps(statuses["ok"], sort_keys=True).replace(" ", ""),
        json.dumps(statuses["big"], sort_keys=True).replace(" ", "")), flush=True)


# --- realtime clients that vanish --------------------------------------------------

async def ws_session(port):
    loop = asyncio.get_running_loop()
    s = await connect(port)
    key = base64.b64encode(os.urandom(16)).decode()
    await loop.sock_sendall(s, ("GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: %s:%d\r\n"
                                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n" % (HOST, port, key)).encode())
    data = b""
    while b"sid" not in data:
        chunk = await asyncio.wait_for(loop.sock_recv(s, 4096), 30)
        if not chunk:
            raise ConnectionError("closed during the handshake")
        data += chunk
    sid = json.loads(data[data.index(b'{"sid"'):data.rindex(b"}") + 1])["sid"]
    return s, sid


async def polling_session(port):
    loop = asyncio.get_running_loop()
    s = await connect(port)
    await loop.sock_sendall(s, b"GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: x\r\n\r\n")
    status, body = await read_reply(s)
    sid = json.loads(body[1:])["sid"]
    # One long poll left waiting, then the client goes silent for good.
    await loop.sock_sendall(s, ("GET /socket.io/?EIO=4&transport=polling&sid=%s HTTP/1.1\r\nHost: x\r\n\r\n"
                                % sid).encode())
    return s, sid


async def session_known(port, sid):
    s = await connect(port)
    try:
        await asyncio.get_running_loop().sock_sendall(
            s, ("GET /socket.io/?EIO=4&transport=polling&sid=%s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                % sid).encode())
        status, body = await read_reply(s)
        return not (status == 400 and b'"code":1' in body)
    finally:
        s.close()


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


async def vanish(a):
    # Warm up first, so that the baseline already holds the code and buffers
    # any realtime traffic brings in.
    for make in (ws_session, polling_session):
        for s, _ in await asyncio.gather(*(make(a.port) for _ in range(20))):
            s.close()
    await asyncio.sleep(1)
    base = rss_kb(a.pid)
    base_parts = (rss_kb(a.pid, "RssAnon"), rss_kb(a.pid, "RssFile"))
    base_fds = open_descriptors(a.pid)
    sem = asyncio.Semaphore(200)

    async def opened(make):
        async with sem:
            try:
                return await make(a.port)
            except Exception:  # noqa: BLE001 - counted as not opened
                return None

    ws = [r for r in await asyncio.gather(*(opened(ws_session) for _ in range(a.ws))) if r]
    polling = [r for r in await asyncio.gather(*(opened(polling_session) for _ in range(a.polling))) if r]
    with_clients = rss_kb(a.pid)
    print("OPENED ws=%d polling=%d" % (len(ws), len(polling)), flush=True)
    # From here on the clients never read or answer a ping again; their
    # sockets stay open, as when a phone loses its network.
    vanished = time.monotonic()
    sids = [sid for _, sid in ws + polling]

    async def still_known():
        known = 0
        for i in range(0, len(sids), 200):
            flags = await asyncio.gather(*(session_known(a.port, sid) for sid in sids[i:i + 200]))
            known += sum(flags)
        return known

    known = len(sids)
    gone_after = None
    await asyncio.sleep(a.ping_timeout)
    while time.monotonic() - vanished < a.limit:
        known = await still_known()
        if known == 0:
            gone_after = time.monotonic() - vanished
            break
        await asyncio.sleep(2)
    # Memory once the server has also let go of the sockets (WebSocket close
    # handshakes time out; idle polling connections hit the idle timeout),
    # and after the pause the server takes before giving memory back.
    released_by = time.monotonic() + a.idle_timeout + 30
    while open_descriptors(a.pid) > base_fds + 10 and time.monotonic() < released_by:
        await asyncio.sleep(1)
    released_after = time.monotonic() - vanished
    open_fds = open_descriptors(a.pid)
    settle_end = time.monotonic() + a.settle
    while time.monotonic() < settle_end:
        await asyncio.sleep(1)
    after = rss_kb(a.pid)
    after_parts = (rss_kb(a.pid, "RssAnon"), rss_kb(a.pid, "RssFile"))
    for s, _ in ws + polling:
        s.close()
    print("RESULT ws=%d polling=%d sessions_left=%d gone_after_s=%s rss_before_mb=%.1f rss_with_clients_mb=%.1f "
          "rss_after_mb=%.1f service_fds_after=%d sockets_released_after_s=%.0f "
          "anon_file_before_mb=%.1f/%.1f anon_file_after_mb=%.1f/%.1f" % (len(ws), len(polling), known,
                                 "%.0f" % gone_after if gone_after is not None else "never",
                                 base / 1024, with_clients / 1024, after / 1024, open_fds, released_after,
                                 base_parts[0] / 1024, base_parts[1] / 1024,
                                 after_parts[0] / 1024, after_parts[1] / 1024),
          flush=True)


# --- request timeline during a database outage -------------------------------------

async def timeline(a):
    users = [line.split() for line in open(a.users) if line.strip()]
    routes = [
        ("health", "GET", "/health", None),
        ("login", "POST", "/auth/login", lambda u: {"email": u[2], "password": "senha123"}),
        ("match", "GET", "/matching?pickupLat=-23.55&pickupLng=-46.63&dropoffLat=-23.6&dropoffLng=-46.7", None),
        ("positions", "POST", "/positions/update", lambda u: {"userId": u[0], "lat": -23.55, "lng": -46.63}),
        ("chat", "POST", "/chat/send", lambda u: {"bookingId": u[3], "senderId": u[0], "text": "oi"}),
    ]
    out = open(a.out, "w")
    end = time.monotonic() + a.seconds

    async def worker(n):
        s = None
        i = n
        while time.monotonic() < end:
            name, method, path, make = routes[i % len(routes)]
            u = users[i % len(users)]
            i += 1
            body = json.dumps(make(u)).encode() if make else b""
            req = ("%s %s HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\n"
                   "Content-Length: %d\r\n\r\n" % (method, path, u[1], len(body))).encode() + body
            t0 = time.time()
            try:
                if s is None:
                    s = await connect(a.port)
                await asyncio.get_running_loop().sock_sendall(s, req)
                status, _ = await read_reply(s, 30)
            except Exception as e:  # noqa: BLE001 - recorded
                status = type(e).__name__
                if s:
                    s.close()
                s = None
            out.write("%.4f %.4f %s %s\n" % (t0, time.time(), name, status))
            await asyncio.sleep(0.01)
        if s:
            s.close()

    await asyncio.gather(*(worker(n) for n in range(a.conns)))
    out.close()


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("slowidle")
    c.add_argument("--slow", type=int, default=5000)
    c.add_argument("--idle", type=int, default=5000)
    c.add_argument("--limit", type=float, default=150)
    c = sub.add_parser("hold")
    c.add_argument("--count", type=int, default=1500)
    c.add_argument("--seconds", type=float, default=30)
    c.add_argument("--release-file", required=True)
    c = sub.add_parser("bodies")
    c.add_argument("--pid", type=int, required=True)
    c.add_argument("--ok", type=int, default=200)
    c.add_argument("--big", type=int, default=200)
    c.add_argument("--path", default="/auth/login")
    c = sub.add_parser("vanish")
    c.add_argument("--pid", type=int, required=True)
    c.add_argument("--ws", type=int, default=5000)
    c.add_argument("--polling", type=int, default=1000)
    c.add_argument("--ping-timeout", type=float, default=45)
    c.add_argument("--limit", type=float, default=150)
    c.add_argument("--settle", type=float, default=0)
    c.add_argument("--idle-timeout", type=float, default=75)
    c = sub.add_parser("timeline")
    c.add_argument("--users", required=True)
    c.add_argument("--seconds", type=float, default=25)
    c.add_argument("--conns", type=int, default=2)
    c.add_argument("--out", required=True)
    for c in sub.choices.values():
        c.add_argument("--port", type=int, required=True)
    a = p.parse_args()
    asyncio.run(globals()[a.cmd](a))


if __name__ == "__main__":
    sys.exit(main())
