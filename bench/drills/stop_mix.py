#!/usr/bin/python3
"""A route mix on kept-alive connections that accounts for every request
precisely, for the stop and rolling drills of bench/drills.sh.

  stop_mix.py --port P --users FILE --conns 64 --seconds 12
              [--signal-pid PID --signal-at 5] [--paced RATE]

Each connection sends GET /health, POST /auth/login, GET /matching,
POST /positions/update and POST /chat/send in rotation, one request at a
time, and reads each reply whole: the head, then exactly Content-Length bytes
of body. A request ends as one of:
  complete    a whole reply (counted by status)
  truncated   the head or part of the body came, then the connection ended
  unanswered  the request was sent and the connection ended (or was reset)
              before any byte of a reply
A connection whose reply says "Connection: close" is closed and a new one
opened; a refused connect is counted and retried after 20 ms. With
--signal-pid, SIGTERM goes to that process --signal-at seconds in. --paced
spreads RATE requests a second over the connections instead of sending as
fast as replies come. Latencies of complete replies go to --latencies (one
"time_s latency_ms status" line each) when given.

Prints one line "RESULT key=value ...".
"""

import argparse
import asyncio
import os
import signal
import time

HOST = "127.0.0.1"


class Tally:
    def __init__(self):
        self.statuses = {}
        self.truncated = 0
        self.unanswered = 0
        self.unanswered_after_signal = 0
        self.refused = 0
        self.closing_replies = 0
        self.signal_at = None
        self.latencies = []


def requests_for(users):
    """The rotation of requests, as raw bytes, for every user."""
    out = []
    for uid, token, email, booking in users:
        auth = "Authorization: Bearer %s\r\n" % token

        def req(method, path, body=None):
            head = "%s %s HTTP/1.1\r\nHost: %s\r\n%s" % (method, path, HOST, auth)
            if body is None:
                return (head + "\r\n").encode()
            data = body.encode()
            return (head + "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(data)).encode() + data

        out.append([
            req("GET", "/health"),
            req("POST", "/auth/login", '{"email":"%s","password":"senha123"}' % email),
            req("GET", "/matching?pickupLat=-23.55&pickupLng=-46.63&dropoffLat=-23.6&dropoffLng=-46.7"),
            req("POST", "/positions/update", '{"userId":"%s","lat":-23.55,"lng":-46.63}' % uid),
            req("POST", "/chat/send", '{"bookingId":"%s","senderId":"%s","text":"oi"}' % (booking, uid)),
        ])
    return out


async def read_reply(reader):
    """(status, closing) for a whole reply; raises EOFError('none'|'part')."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError as e:
        raise EOFError("part" if e.partial else "none")
    except (ConnectionResetError, BrokenPipeError):
        raise EOFError("none")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length, closing = 0, False
    for line in lines[1:]:
        name, _, value = line.partition(":")
        name, value = name.strip().lower(), value.strip()
        if name == "content-length":
            length = int(value)
        elif name == "connection" and value.lower() == "close":
            closing = True
    try:
        await reader.readexactly(length)
    except (asyncio.IncompleteReadError, ConnectionResetError):
        raise EOFError("part")
    return status, closing


async def worker(n, a, rotation, tally, end, pace):
    i = n
    while time.monotonic() < end:
        try:
            reader, writer = await asyncio.open_connection(HOST, a.port)
        except ConnectionRefusedError:
            tally.refused += 1
            await asyncio.sleep(0.02)
            continue
        except OSError:
            tally.refused += 1
            await asyncio.sleep(0.02)
            continue
        try:
            while time.monotonic() < end:
                if pace:
                    await asyncio.sleep(pace)
                user = rotation[(i // 5) % len(rotation)]
                data = user[i % len(user)]
                i += 1
                sent = time.monotonic()
                try:
                    writer.write(data)
                    await writer.drain()
                    status, closing = await read_reply(reader)
                except EOFError as e:
                    if str(e) == "part":
                        tally.truncated += 1
                    else:
                        tally.unanswered += 1
                        if tally.signal_at is not None:
                            tally.unanswered_after_signal += 1
                    break
                except (ConnectionResetError, BrokenPipeError):
                    tally.unanswered += 1
                    break
                now = time.monotonic()
                tally.statuses[status] = tally.statuses.get(status, 0) + 1
                tally.latencies.append((now, (now - sent) * 1000, status))
                if closing:
                    tally.closing_replies += 1
                    break
        finally:
            writer.close()


async def main(a):
    users = [line.split() for line in open(a.users) if line.strip()]
    rotation = requests_for(users)
    tally = Tally()
    t0 = time.monotonic()
    end = t0 + a.seconds
    pace = a.conns / a.paced if a.paced else 0
    tasks = [asyncio.create_task(worker(n, a, rotation, tally, end, pace)) for n in range(a.conns)]
    if a.signal_pid:
        await asyncio.sleep(a.signal_at)
        tally.signal_at = time.monotonic() - t0
        os.kill(a.signal_pid, signal.SIGTERM)
    await asyncio.gather(*tasks)
    fivexx = sum(v for k, v in tally.statuses.items() if k >= 500)
    complete = sum(tally.statuses.values())
    if a.latencies:
        with open(a.latencies, "w") as f:
            for at, ms, status in tally.latencies:
                f.write("%.3f %.2f %d\n" % (at - t0, ms, status))
    lat = sorted(ms for _, ms, _ in tally.latencies)
    p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] if lat else float("nan")
    print("RESULT complete=%d fivexx=%d truncated=%d unanswered=%d unanswered_after_signal=%d refused=%d "
          "closing_replies=%d statuses=%s p50_ms=%.1f p99_ms=%.1f rate=%.0f" % (
              complete, fivexx, tally.truncated, tally.unanswered, tally.unanswered_after_signal, tally.refused,
              tally.closing_replies, ",".join("%d:%d" % kv for kv in sorted(tally.statuses.items())),
              p(0.5), p(0.99), complete / a.seconds))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--users", required=True)
    ap.add_argument("--conns", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--signal-pid", type=int)
    ap.add_argument("--signal-at", type=float, default=5)
    ap.add_argument("--paced", type=float, default=0)
    ap.add_argument("--latencies")
    asyncio.run(main(ap.parse_args()))
