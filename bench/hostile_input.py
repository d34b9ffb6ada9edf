#!/usr/bin/env python3
"""Hostile bodies, padded tokens and log forgery against a running build.

Starts the service binary on a free loopback port with the database given and
prints what it measured:
  body    POST /auth/login with {"email":..,"junk":[0,0,...]} of 10.4 MB, one
          at a time and four at once: status, seconds, and the service's peak
          resident memory (VmHWM) before and after; then GET /health, one
          request after another, alone and while two clients send such
          bodies in a loop (10 s each): median and slowest
  tokens  2,000 requests carrying one valid token followed by a different
          number of U+00A0 each (headers up to 60 KB): statuses and resident
          memory (VmRSS) before and after
  log     a polling request with a sid and a Host holding a quote and U+2028:
          the request-log lines they left

  bench/hostile_input.py --bin build-release/velmio --database-url postgresql://...
The database must hold the schema (a copy of velmio_template will do); the
run registers one user in it.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, raw, timeout=120):
    """Sends raw request bytes, returns (status, body bytes) of the reply."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while True:
            head_end = data.find(b"\r\n\r\n")
            if head_end >= 0:
                head = data[:head_end].decode("latin-1")
                length = 0
                for line in head.split("\r\n")[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value)
                if len(data) >= head_end + 4 + length:
                    return int(head.split(" ")[1]), data[head_end + 4:head_end + 4 + length]
            chunk = s.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed before a whole reply")
            data += chunk


def request(port, method, target, body=b"", headers=(), host=b"127.0.0.1"):
    lines = [b"%s %s HTTP/1.1" % (method.encode(), target.encode()), b"Host: " + host,
             b"Connection: close", b"Content-Length: %d" % len(body)]
    lines += [h if isinstance(h, bytes) else h.encode() for h in headers]
    if body:
        lines.append(b"Content-Type: application/json")
    return exchange(port, b"\r\n".join(lines) + b"\r\n\r\n" + body)


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--database-url", required=True)
    ap.add_argument("--mb", type=float, default=10.4)
    args = ap.parse_args()

    port = free_port()
    log_path = "/tmp/hostile_input_%d.log" % os.getpid()
    env = dict(os.environ, PORT=str(port), HOST="127.0.0.1", DATABASE_URL=args.database_url,
               JWT_SECRET="hostile-input-drill-key")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([args.bin], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(100):
            try:
                if request(port, "GET", "/health")[0] == 200:
                    break
            except OSError:
                time.sleep(0.1)
        else:
            sys.exit("the service did not answer /health")

        # body
        junk = b'{"email":"nobody@drill.test","password":"x","junk":[0'
        junk += b",0" * int((args.mb * 1e6 - len(junk)) / 2) + b"]}"
        for clients in (1, 4):
            hwm = status_kb(proc.pid, "VmHWM")
            results = []

            def one():
                t = time.monotonic()
                st, _ = request(port, "POST", "/auth/login", junk)
                results.append((st, time.monotonic() - t))

            threads = [threading.Thread(target=one) for _ in range(clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            print("body    %d x %.1f MB login: statuses %s, %.2f s slowest; peak RSS %.0f MB before, %.0f MB after"
                  % (clients, len(junk) / 1e6, sorted({s for s, _ in results}), max(d for _, d in results),
                     hwm / 1024, status_kb(proc.pid, "VmHWM") / 1024))

        def health_while(loopers, seconds=10):
            stop = time.monotonic() + seconds
            sent = []

            def loop():
                while time.monotonic() < stop:
                    request(port, "POST", "/auth/login", junk)
                    sent.append(1)

            threads = [threading.Thread(target=loop) for _ in range(loopers)]
            for t in threads:
                t.start()
            times = []
            while time.monotonic() < stop:
                t = time.monotonic()
                request(port, "GET", "/health")
                times.append(time.monotonic() - t)
            for t in threads:
                t.join()
            times.sort()
            print("body    /health with %d clients looping: median %.1f ms, slowest %.1f ms (%d requests, %d bodies)"
                  % (loopers, times[len(times) // 2] * 1e3, times[-1] * 1e3, len(times), len(sent)))

        health_while(0)
        health_while(2)

        # tokens
        email = "drill-%d@drill.test" % os.getpid()
        st, reply = request(port, "POST", "/auth/register",
                            json.dumps({"name": "Drill", "email": email, "password": "drill-pass"}).encode())
        if st not in (200, 201):
            sys.exit("register answered %d %r" % (st, reply[:200]))
        token = json.loads(reply)["access_token"].encode()
        rss = status_kb(proc.pid, "VmRSS")
        statuses = {}
        for i in range(2000):
            padding = "\u00a0".encode() * (30 * i % 30000 + 1)
            st, _ = request(port, "GET", "/bookings/status?bookingId=none",
                            headers=[b"Authorization: Bearer " + token + padding])
            statuses[st] = statuses.get(st, 0) + 1
        print("tokens  2000 padded headers: statuses %s; RSS %.0f MB before, %.0f MB after"
              % (dict(sorted(statuses.items())), rss / 1024, status_kb(proc.pid, "VmRSS") / 1024))

        # log
        request(port, "GET", "/socket.io/?EIO=4&transport=polling&sid=drill-session-id")
        forged = "admin.velmio/admin/users/delete HTTP/1.1\" from 10.0.0.7:4410 - 200 80B in 2ms\u2028x"
        request(port, "GET", "/health", host=forged.encode())
        time.sleep(1)  # request-log lines are written after the reply, together
    finally:
        proc.terminate()
        proc.wait(timeout=30)
    with open(log_path, "rb") as f:
        lines = f.read().decode("utf-8", "replace").splitlines()
    for line in lines:
        if "sid=" in line or "admin.velmio" in line:
            print("log     " + line)
    os.unlink(log_path)


if __name__ == "__main__":
    main()
