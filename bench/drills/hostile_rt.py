#!/usr/bin/python3
"""Hostile realtime clients against a running service (loopback only), at the
sizes of the floods that the realtime caps answer; prints one JSON object.

  hostile_rt.py --url http://127.0.0.1:PORT [--pid PID] [--token T]
                [--probe-token T2] [--probe-path /wallet] [--only attachments,queue,events]

queue        a long-polling session connects to "/" and POSTs ten bodies of
             "3" + "\\x1e2" x 499,999 (999,999 bytes: half a million pings)
             without ever polling; then holds the session --hold seconds,
             sending a pong every 20 s.
attachments  a session announces a packet of 999,999 binary parts, then POSTs
             60 parts of 740,000 bytes (base64, 986,670-byte bodies).
events       --sessions signed-in sessions (--token) connect to /chat and each
             POSTs four bodies of 23,232 "join:booking" events; meanwhile GET
             --probe-path with --probe-token (or the login --probe-login)
             measures what a normal request waits. Skipped without --token.

Per drill: the POSTs' statuses, whether the server ended the session (a poll
answered "Session ID unknown"), the seconds taken, and with --pid the
server's VmRSS in kB before, at its peak (sampled every 100 ms) and after.
"alive" is GET /health after every drill. Every request has a timeout, every
drill a count and a deadline; the whole run stays under --deadline seconds.
"""

import argparse
import base64
import http.client
import ipaddress
import json
import statistics
import sys
import threading
import time
from urllib.parse import urlsplit

SEP = "\x1e"
TIMEOUT = 60.0  # one request


class Target:
    def __init__(self, url, deadline):
        u = urlsplit(url)
        self.host = u.hostname or "127.0.0.1"
        self.port = u.port or 80
        self.base = u.path.rstrip("/")
        self.end = time.monotonic() + deadline
        host = "127.0.0.1" if self.host == "localhost" else self.host
        if not ipaddress.ip_address(host).is_loopback:
            sys.exit("hostile_rt.py: only loopback targets (got %s)" % self.host)

    def left(self):
        return self.end - time.monotonic()

    def request(self, method, path, body=None, headers=None, timeout=TIMEOUT):
        """(status, body bytes); status -1 with the error text when the request failed."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=max(1.0, min(timeout, self.left())))
        try:
            conn.request(method, self.base + path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.read()
        except (OSError, http.client.HTTPException) as e:
            return -1, str(e).encode()
        finally:
            conn.close()

    def eio(self, method, query, body=None):
        return self.request(method, "/socket.io/?EIO=4&transport=polling" + query,
                            body=body.encode() if isinstance(body, str) else body)

    def open_session(self, extra=""):
        status, body = self.eio("GET", extra)
        if status != 200:
            raise RuntimeError("handshake answered %d %r" % (status, body[:200]))
        return json.loads(body.decode().split(SEP)[0][1:])["sid"]

    def session_open(self, sid):
        """False once the server answers "Session ID unknown" (code 1)."""
        status, body = self.eio("GET", "&sid=" + sid)
        if status == 400:
            try:
                return json.loads(body)["code"] != 1
            except ValueError:
                return True
        return True

    def alive(self):
        return self.request("GET", "/health", timeout=10)[0] == 200


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


class Memory:
    """VmRSS of pid before, at its peak (every 100 ms) and after a drill."""

    def __init__(self, pid):
        self.pid = pid
        self.stop = threading.Event()

    def __enter__(self):
        if self.pid:
            self.before = self.peak = rss_kb(self.pid)
            self.thread = threading.Thread(target=self._sample, daemon=True)
            self.thread.start()
        return self

    def _sample(self):
        while not self.stop.wait(0.1):
            self.peak = max(self.peak, rss_kb(self.pid))

    def __exit__(self, *exc):
        if self.pid:
            self.stop.set()
            self.thread.join()
            self.after = rss_kb(self.pid)
            self.peak = max(self.peak, self.after)

    def figures(self):
        return {"before": self.before, "peak": self.peak, "after": self.after} if self.pid else None


def drill_queue(t, args):
    sid = t.open_session()
    t.eio("POST", "&sid=" + sid, "40")
    body = ("3" + (SEP + "2") * 499999).encode()
    statuses = []
    start = time.monotonic()
    for _ in range(10):
        if t.left() < 5:
            break
        statuses.append(t.eio("POST", "&sid=" + sid, body)[0])
    posted = time.monotonic() - start
    # Held, never polled; a pong every 20 s keeps an unfixed session alive.
    hold_end = min(time.monotonic() + args.hold, t.end - 5)
    next_pong = time.monotonic() + 20
    while time.monotonic() < hold_end:
        time.sleep(min(0.5, max(0.0, hold_end - time.monotonic())))
        if time.monotonic() >= next_pong:
            t.eio("POST", "&sid=" + sid, "3")
            next_pong += 20
    return {"post_statuses": compact(statuses), "post_seconds": round(posted, 2), "held_seconds": args.hold,
            "session_closed_by_server": not t.session_open(sid)}


def drill_attachments(t, args):
    sid = t.open_session()
    t.eio("POST", "&sid=" + sid, "40")
    first = t.eio("POST", "&sid=" + sid, '45999999-["x",{"_placeholder":true,"num":0}]')[0]
    part = ("3" + SEP + "b" + base64.b64encode(b"\x07" * 740000).decode()).encode()
    statuses = [first]
    start = time.monotonic()
    for _ in range(60):
        if t.left() < 5:
            break
        statuses.append(t.eio("POST", "&sid=" + sid, part)[0])
    return {"post_statuses": compact(statuses), "part_body_bytes": len(part),
            "post_seconds": round(time.monotonic() - start, 2),
            "session_closed_by_server": not t.session_open(sid)}


def flood_session(t, args, body, statuses, lock):
    """One signed-in session on /chat that POSTs four bodies of events;
    returns whether the namespace connected and whether the server ended it."""
    sid = t.open_session("&token=" + args.token)
    t.eio("POST", "&sid=" + sid, "40/chat,")
    connected = False
    for _ in range(5):  # the namespace's CONNECT reply
        status, got = t.eio("GET", "&sid=" + sid)
        if status != 200:
            break
        if any(p.startswith("40/chat,") for p in got.decode().split(SEP)):
            connected = True
            break
    for _ in range(4):
        if t.left() < 5:
            break
        status = t.eio("POST", "&sid=" + sid, body)[0]
        with lock:
            statuses.append(status)
    return connected, not t.session_open(sid)


def drill_events(t, args):
    event = '42/chat,["join:booking",{"bookingId":"b"}]'
    body = SEP.join([event] * 23232).encode()

    latencies = []
    failures = []
    done = threading.Event()

    def probe():
        if args.probe_login:
            email, _, password = args.probe_login.partition(":")
            method, path, headers = "POST", "/auth/login", {"Content-Type": "application/json"}
            payload = json.dumps({"email": email, "password": password})
        else:
            method, path, payload = "GET", args.probe_path, None
            headers = {"Authorization": "Bearer " + args.probe_token} if args.probe_token else {}
        for _ in range(2000):
            if done.is_set():
                break
            began = time.monotonic()
            status, _ = t.request(method, path, body=payload, headers=headers, timeout=30)
            latencies.append(time.monotonic() - began)
            if status != 200:
                failures.append(status)
            time.sleep(0.05)

    prober = threading.Thread(target=probe, daemon=True)
    prober.start()
    statuses, outcomes, lock = [], [], threading.Lock()

    def flooder():
        got = flood_session(t, args, body, statuses, lock)
        with lock:
            outcomes.append(got)

    start = time.monotonic()
    flooders = [threading.Thread(target=flooder, daemon=True) for _ in range(args.sessions)]
    for f in flooders:
        f.start()
    for f in flooders:
        f.join(max(1.0, t.left()))
    posted = time.monotonic() - start
    time.sleep(1.0)  # what the POSTs started goes on after them
    done.set()
    prober.join(35)
    out = {"sessions": args.sessions, "namespace_connected": sum(1 for c, _ in outcomes if c),
           "events_per_post": 23232, "post_body_bytes": len(body),
           "post_statuses": compact(sorted(statuses)), "post_seconds": round(posted, 2),
           "sessions_closed_by_server": sum(1 for _, closed in outcomes if closed),
           "probe": {"request": "POST /auth/login" if args.probe_login else "GET " + args.probe_path,
                     "count": len(latencies), "non_200": compact(failures)}}
    if latencies:
        out["probe"].update({"median_s": round(statistics.median(latencies), 4),
                             "max_s": round(max(latencies), 4)})
    return out


def compact(statuses):
    """[[status, count], ...] of consecutive equal statuses."""
    out = []
    for s in statuses:
        if out and out[-1][0] == s:
            out[-1][1] += 1
        else:
            out.append([s, 1])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--url", required=True, help="base URL of the service, e.g. http://127.0.0.1:8080")
    ap.add_argument("--pid", type=int, help="the server's process id, for VmRSS figures")
    ap.add_argument("--token", help="a valid user's token (events drill)")
    ap.add_argument("--probe-token", help="another user's token for the concurrent request")
    ap.add_argument("--probe-path", default="/wallet", help="path of the concurrent GET (default /wallet)")
    ap.add_argument("--probe-login", help="EMAIL:PASSWORD: the concurrent request is this login instead")
    ap.add_argument("--sessions", type=int, default=1, help="flooding sessions at once in the events drill")
    ap.add_argument("--only", default="attachments,queue,events", help="comma-separated drills")
    ap.add_argument("--hold", type=float, default=3.0, help="seconds the queue drill holds its session")
    ap.add_argument("--deadline", type=float, default=300.0, help="upper bound of the whole run, seconds")
    args = ap.parse_args()

    t = Target(args.url, args.deadline)
    drills = {"queue": drill_queue, "attachments": drill_attachments, "events": drill_events}
    result = {"url": args.url, "alive_before": t.alive()}
    for name in args.only.split(","):
        name = name.strip()
        if name not in drills:
            sys.exit("unknown drill " + name)
        if name == "events" and not args.token:
            result[name] = {"skipped": "no --token"}
            continue
        if t.left() < 10:
            result[name] = {"skipped": "deadline"}
            continue
        start = time.monotonic()
        with Memory(args.pid) as mem:
            try:
                out = drills[name](t, args)
            except (RuntimeError, OSError, ValueError) as e:
                out = {"error": str(e)}
        out["seconds"] = round(time.monotonic() - start, 2)
        if args.pid:
            out["vmrss_kb"] = mem.figures()
        out["alive"] = t.alive()
        result[name] = out
    result["alive"] = t.alive()
    print(json.dumps(result))
    return 0 if result["alive"] else 1


if __name__ == "__main__":
    sys.exit(main())
