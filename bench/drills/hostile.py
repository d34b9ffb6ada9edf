#!/usr/bin/python3
"""Hostile HTTP clients for the "hostile" drill of bench/drills.sh, on
loopback only. Every subcommand is bounded in connections and time and prints
one line "RESULT key=value ..." for the drill table.

  hostile.py heads    --port P --pid PID
  hostile.py trickle  --port P --conns 260 --seconds 40 --email E --password W
  hostile.py json     --port P --pid PID --seconds 20
  hostile.py tokens   --port P --pid PID --token T --count 2000
  hostile.py logs     --port P --token T --log FILE [--log FILE]
  hostile.py search   --port P --seconds 15 --clients 8
  hostile.py logins   --port P --conns 300 --seconds 30
  hostile.py declared --port P --conns 260 --seconds 75 --email E --password W
  hostile.py conns    --port P --pid PID --conns 19900 --addresses 1 --seconds 30
"""

import argparse
import http.client
import json
import socket
import threading
import time

HOST = "127.0.0.1"
UPPER = 60.0


def rss_mb(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def alive(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return "zombie" not in f.read()
    except OSError:
        return False


class PeakSampler(threading.Thread):
    """Samples resident memory every 50 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, rss_mb(pid), threading.Event()

    def run(self):
        while not self.done.wait(0.05):
            try:
                self.peak = max(self.peak, rss_mb(self.pid))
            except OSError:
                return

    def stop(self):
        self.done.set()
        self.join()
        return self.peak


def exchange(port, data, limit=UPPER):
    """Sends raw bytes; returns the status of the reply (0: closed without one)."""
    with socket.create_connection((HOST, port), timeout=limit) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        got = b""
        try:
            while b"\r\n" not in got:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    parts = got.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def request(port, method, path, body=None, headers=None, limit=UPPER, source=None):
    """One request on a new connection (from the local address source when
    given): (status, seconds)."""
    start = time.monotonic()
    conn = http.client.HTTPConnection(HOST, port, timeout=limit, source_address=(source, 0) if source else None)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        r.read()
        return r.status, time.monotonic() - start
    except (OSError, http.client.HTTPException):
        return 0, time.monotonic() - start
    finally:
        conn.close()


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def heads(args):
    big = 65536
    cases = [
        b"GET /health HTTP/1.1\r\nHost: x\r\nX-A: " + b"v" * 65535 + b"\r\n\r\n",
        b"GET /health HTTP/1.1\r\nHost: x\r\n" + b"N" * big + b": v\r\n\r\n",
        b"POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n0\r\nX-T: "
        + b"t" * (big + 10) + b"\r\n\r\n",
    ]
    statuses = [exchange(args.port, c) for c in cases]
    health, _ = request(args.port, "GET", "/health")
    print("RESULT statuses=%s health=%d alive=%s" % (
        ",".join(map(str, statuses)), health, "yes" if alive(args.pid) else "no"), flush=True)


def login_body(args):
    return json.dumps({"email": args.email, "password": args.password})


def trickle(args):
    """Chunked login bodies that send one byte every 25 s, while a client logs
    in normally twice a second."""
    held, lock = [], threading.Lock()

    def opener():
        try:
            s = socket.create_connection((HOST, args.port), timeout=5)
            s.sendall(b"POST /auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n")
            with lock:
                held.append(s)
        except OSError:
            pass

    threads = [threading.Thread(target=opener) for _ in range(args.conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    opened = len(held)
    times, statuses = [], {}
    end = time.monotonic() + args.seconds
    next_byte = time.monotonic() + 25
    while time.monotonic() < end:
        status, took = request(args.port, "POST", "/auth/login", login_body(args),
                               {"Content-Type": "application/json"}, limit=30)
        times.append(took)
        statuses[status] = statuses.get(status, 0) + 1
        if time.monotonic() >= next_byte:
            next_byte += 25
            for s in held:
                try:
                    s.sendall(b"1\r\n \r\n")
                except OSError:
                    pass
        time.sleep(0.5)
    closed, told = 0, {}
    for s in held:
        s.setblocking(False)
        got, ended = b"", False
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    ended = True
                    break
                got += chunk
        except BlockingIOError:
            pass
        except OSError:
            ended = True
        closed += ended
        if got:
            parts = got.split(b" ", 2)
            told[parts[1].decode()] = told.get(parts[1].decode(), 0) + 1
        s.close()
    print("RESULT opened=%d closed_by_server=%d replies_to_tricklers=%s logins=%d login_p50_ms=%.0f "
          "login_max_ms=%.0f statuses=%s" % (
              opened, closed, ",".join("%s:%d" % kv for kv in sorted(told.items())) or "none", len(times),
              percentile(times, 50) * 1000, max(times) * 1000,
              ",".join("%d:%d" % kv for kv in sorted(statuses.items()))), flush=True)


def junk_body():
    zeros = 5_200_000
    return b'{"junk":[' + b"0," * (zeros - 1) + b"0]}"


def json_flood(args):
    """One 10.4 MB body of zeros, then two clients sending it in a loop while
    /health is probed."""
    body = junk_body()
    headers = {"Content-Type": "application/json"}
    base = rss_mb(args.pid)
    sampler = PeakSampler(args.pid)
    sampler.start()
    status, took = request(args.port, "POST", "/auth/login", body, headers)
    single_peak = sampler.stop()
    stop = threading.Event()

    def flood():
        while not stop.is_set():
            request(args.port, "POST", "/auth/login", body, headers)

    sampler = PeakSampler(args.pid)
    sampler.start()
    floods = [threading.Thread(target=flood) for _ in range(2)]
    for t in floods:
        t.start()
    probes = []
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        _, t = request(args.port, "GET", "/health", limit=30)
        probes.append(t)
        time.sleep(0.02)
    stop.set()
    for t in floods:
        t.join()
    flood_peak = sampler.stop()
    print("RESULT status=%d one_s=%.2f base_mb=%.1f one_peak_mb=%.1f flood_peak_mb=%.1f health_n=%d "
          "health_p50_ms=%.2f health_p99_ms=%.2f alive=%s" % (
              status, took, base, single_peak, flood_peak, len(probes), percentile(probes, 50) * 1000,
              percentile(probes, 99) * 1000, "yes" if alive(args.pid) else "no"), flush=True)


def tokens(args):
    """The same valid token followed by different amounts of no-break spaces."""
    base = rss_mb(args.pid)
    statuses = {}
    pad = "\u00a0".encode("utf-8")
    for i in range(args.count):
        value = b"Bearer " + args.token.encode() + pad * (30000 - i % 1000)
        with socket.create_connection((HOST, args.port), timeout=UPPER) as s:
            s.sendall(b"GET /wallet HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " + value + b"\r\n\r\n")
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        parts = got.split(b" ", 2)
        status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        statuses[status] = statuses.get(status, 0) + 1
    print("RESULT requests=%d statuses=%s rss_before_mb=%.1f rss_after_mb=%.1f" % (
        args.count, ",".join("%d:%d" % kv for kv in sorted(statuses.items())), base, rss_mb(args.pid)), flush=True)


def logs(args):
    """A polling session's sid must not reach the logs, and a forged log line
    through line separators must stay on one line."""
    conn = http.client.HTTPConnection(HOST, args.port, timeout=10)
    conn.request("GET", "/socket.io/?EIO=4&transport=polling&token=" + args.token)
    r = conn.getresponse()
    opened = r.read().decode("utf-8", "replace")
    conn.close()
    sid = json.loads(opened[opened.index("{"):])["sid"]
    request(args.port, "GET", "/socket.io/?EIO=4&transport=polling&sid=" + sid, limit=40)
    forged = ("admin.velmio/admin/users/delete HTTP/1.1\" from 10.0.0.7:4410 - 200 80B in 2ms"
              "\u2028x\u0085y\u2029z").encode("utf-8")
    exchange(args.port, b"GET /health HTTP/1.1\r\nHost: " + forged + b"\r\nConnection: close\r\n\r\n")
    time.sleep(1)  # request-log lines go out at the end of a loop turn
    text = b"".join(open(f, "rb").read() for f in args.log)
    separators = sum(text.count(s.encode("utf-8")) for s in ("\u2028", "\u0085", "\u2029"))
    forged_lines = sum(1 for line in text.splitlines() if line.startswith(b"admin.velmio"))
    print("RESULT sid_in_logs=%s raw_separators=%d forged_lines=%d" % (
        "yes" if sid.encode() in text else "no", separators, forged_lines), flush=True)


def search(args):
    """Normal match searches, alone and beside clients sending out-of-range
    coordinates."""
    normal = "/matching?pickupLat=-23.9680&pickupLng=-46.3330&dropoffLat=-23.9850&dropoffLng=-46.3000"
    odd = "/matching?pickupLat=91&pickupLng=0&dropoffLat=0&dropoffLng=0"

    def timed(path, n):
        out = []
        for _ in range(n):
            status, t = request(args.port, "GET", path)
            if status != 200:
                raise SystemExit("search answered %d" % status)
            out.append(t)
        return out

    timed(normal, 3)
    timed(odd, 3)
    alone_normal, alone_odd = timed(normal, 20), timed(odd, 20)
    stop = threading.Event()

    def attacker():
        while not stop.is_set():
            request(args.port, "GET", odd)

    attackers = [threading.Thread(target=attacker) for _ in range(args.clients)]
    for t in attackers:
        t.start()
    during = []
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        during += timed(normal, 1)
    stop.set()
    for t in attackers:
        t.join()
    print("RESULT normal_ms=%.1f odd_ms=%.1f ratio=%.2f normal_beside_odd_p50_ms=%.1f normal_beside_odd_p99_ms=%.1f" % (
        percentile(alone_normal, 50) * 1000, percentile(alone_odd, 50) * 1000,
        percentile(alone_odd, 50) / percentile(alone_normal, 50),
        percentile(during, 50) * 1000, percentile(during, 99) * 1000), flush=True)


def logins(args):
    """Wrong-password logins on one account from --conns connections at once
    for --seconds, while another user logs in with the right password once a
    second from another loopback address (another network). Both accounts
    are registered first (cost-10 hashes)."""
    tag = "%d" % (time.time() * 1000)
    victim, other = "alvo-%s@drills.local" % tag, "outro-%s@drills.local" % tag
    for email in (victim, other):
        body = json.dumps({"name": "Drill", "email": email, "password": "senha-certa-123"})
        status, _ = request(args.port, "POST", "/auth/register", body, {"Content-Type": "application/json"})
        if status != 201:
            raise SystemExit("register answered %d" % status)
    counts, lock, stop = {}, threading.Lock(), threading.Event()
    order = []  # statuses in the order the attacker received them

    def attacker(i):
        n = 0
        while not stop.is_set():
            body = json.dumps({"email": victim, "password": "chute-%d-%d" % (i, n)})
            status, _ = request(args.port, "POST", "/auth/login", body, {"Content-Type": "application/json"})
            n += 1
            with lock:
                counts[status] = counts.get(status, 0) + 1
                order.append(status)

    threads = [threading.Thread(target=attacker, args=(i,)) for i in range(args.conns)]
    for t in threads:
        t.start()
    times, others = [], {}
    end = time.monotonic() + args.seconds
    body = json.dumps({"email": other, "password": "senha-certa-123"})
    while time.monotonic() < end:
        status, t = request(args.port, "POST", "/auth/login", body, {"Content-Type": "application/json"},
                            source="127.0.0.2")
        times.append(t)
        others[status] = others.get(status, 0) + 1
        time.sleep(max(0.0, 1.0 - t))
    stop.set()
    for t in threads:
        t.join()
    first_429 = order.index(429) if 429 in order else -1
    print("RESULT guesses=%d refused=%d busy=%d other=%d first_429_after=%d login_p50_ms=%.0f login_max_ms=%.0f "
          "logins=%d login_statuses=%s" % (
              counts.get(401, 0), counts.get(429, 0), counts.get(503, 0),
              sum(v for k, v in counts.items() if k not in (401, 429, 503)), first_429,
              percentile(times, 50) * 1000, max(times) * 1000, len(times),
              ",".join("%d:%d" % kv for kv in sorted(others.items()))), flush=True)


def login_from(args, source, limit=30):
    """A normal login on a new connection from another loopback address."""
    start = time.monotonic()
    body = login_body(args).encode()
    try:
        with socket.create_connection((HOST, args.port), timeout=limit, source_address=(source, 0)) as s:
            s.sendall(b"POST /auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
    except OSError:
        got = b""
    parts = got.split(b" ", 2)
    return (int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0), time.monotonic() - start


def declared(args):
    """Heads of POST /auth/login declaring 10 MiB each that send no body,
    renewed as soon as the server closes them, while a normal login is timed
    at 1, 5, 30 and 70 s."""
    head = b"POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 10485760\r\n\r\n"
    stop = threading.Event()
    lock = threading.Lock()
    counts = {"opened": 0, "408": 0, "other": 0}

    def holder():
        while not stop.is_set():
            try:
                with socket.create_connection((HOST, args.port), timeout=60) as s:
                    s.sendall(head)
                    with lock:
                        counts["opened"] += 1
                    got = b""
                    while not stop.is_set():
                        try:
                            s.settimeout(0.5)
                            chunk = s.recv(65536)
                        except socket.timeout:
                            continue
                        if not chunk:
                            break
                        got += chunk
                    if got:
                        with lock:
                            counts["408" if got.startswith(b"HTTP/1.1 408 ") else "other"] += 1
            except OSError:
                time.sleep(0.1)

    threads = [threading.Thread(target=holder, daemon=True) for _ in range(args.conns)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    probes = {}
    for at in (1, 5, 30, 70):
        if at > args.seconds:
            break
        time.sleep(max(0, t0 + at - time.monotonic()))
        probes[at] = login_from(args, "127.0.0.2")
    stop.set()
    for t in threads:
        t.join(2)
    print("RESULT conns=%d declared_mb=%d opened=%d replies_408=%d other_replies=%d logins=%s" % (
        args.conns, args.conns * 10, counts["opened"], counts["408"], counts["other"],
        ",".join("%ds:%d/%.0fms" % (at, st, took * 1000) for at, (st, took) in sorted(probes.items()))), flush=True)


def conns(args):
    """Connections with an unfinished request head, as many as asked, from
    args.addresses loopback addresses, while /health from another address
    is timed every 0.2 s."""
    head = b"POST /auth/login HTTP/1.1\r\nHost: x\r\n"
    held, failed = [], 0
    probes, stop = [], threading.Event()

    def prober():
        while not stop.is_set():
            start = time.monotonic()
            status = 0
            try:
                with socket.create_connection((HOST, args.port), timeout=5, source_address=("127.0.0.250", 0)) as s:
                    s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    got = b""
                    while True:
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                    parts = got.split(b" ", 2)
                    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
            except OSError:
                pass
            probes.append((status, time.monotonic() - start))
            time.sleep(0.2)

    p = threading.Thread(target=prober, daemon=True)
    p.start()
    t0 = time.monotonic()
    for i in range(args.conns):
        source = "127.0.1.%d" % (1 + i % args.addresses)
        try:
            s = socket.socket()
            s.bind((source, 0))
            s.settimeout(2)
            s.connect((HOST, args.port))
            s.sendall(head)
            held.append(s)
        except OSError:
            failed += 1
            s.close()
    opened_s = time.monotonic() - t0
    time.sleep(max(0, t0 + args.seconds - time.monotonic()))
    stop.set()
    p.join()
    still = 0
    for s in held:
        try:
            s.setblocking(False)
            if s.recv(1, socket.MSG_PEEK) == b"":
                continue
            still += 1
        except BlockingIOError:
            still += 1
        except OSError:
            pass
        finally:
            s.close()
    times = [t for _, t in probes]
    bad = sum(1 for st, _ in probes if st != 200)
    print("RESULT conns=%d addresses=%d connected=%d failed=%d open_s=%.1f still_open=%d probes=%d probe_fail=%d "
          "probe_p50_ms=%.0f probe_max_ms=%.0f alive=%s" % (
              args.conns, args.addresses, len(held), failed, opened_s, still, len(probes), bad,
              percentile(times, 50) * 1000, max(times) * 1000 if times else -1,
              "yes" if alive(args.pid) else "no"), flush=True)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    for name in ("heads", "trickle", "json", "tokens", "logs", "search", "logins", "declared", "conns"):
        c = sub.add_parser(name)
        c.add_argument("--port", type=int, required=True)
        c.add_argument("--pid", type=int)
        c.add_argument("--seconds", type=float, default=20)
        c.add_argument("--conns", type=int, default=260)
        c.add_argument("--clients", type=int, default=8)
        c.add_argument("--addresses", type=int, default=1)
        c.add_argument("--count", type=int, default=2000)
        c.add_argument("--email")
        c.add_argument("--password")
        c.add_argument("--token")
        c.add_argument("--log", action="append", default=[])
    args = p.parse_args()
    {"heads": heads, "trickle": trickle, "json": json_flood, "tokens": tokens, "logs": logs,
     "search": search, "logins": logins, "declared": declared, "conns": conns}[args.cmd](args)


if __name__ == "__main__":
    main()
