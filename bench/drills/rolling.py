#!/usr/bin/python3
"""Rolling restart under load, for bench/drills.sh: scripts/cluster.sh is
running (nginx, Redis, the service processes on PORTs); this runs the route
mix of stop_mix.py through nginx and COUNT realtime clients (rt_fleet.cjs),
restarts each process in turn with `scripts/cluster.sh restart PORT`, and
after each restart, once every client is connected again, sends one
notification to every client's user and counts how often each client got it.

  rolling.py --lb LB_PORT --ports 4001,4002 --users USERS --rt-users RT_USERS
             --count 1000 --admin-token T --cluster-dir DIR

Prints one line "RESULT key=value ...".
"""

import argparse
import json
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SETTLE = 120.0  # bound for every client to be connected again / a notification to arrive


class Fleet:
    def __init__(self, url, users, count):
        self.proc = subprocess.Popen(["node", os.path.join(HERE, "rt_fleet.cjs"), url, users, str(count)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def report(self):
        self.proc.stdin.write("report\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def wait(self, pred, bound=SETTLE):
        end = time.monotonic() + bound
        while True:
            r = self.report()
            if pred(r) or time.monotonic() > end:
                return r
            time.sleep(0.25)

    def close(self):
        try:
            self.proc.stdin.write("close\n")
            self.proc.stdin.flush()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


def notify_all(lb, admin_token, user_ids, title):
    body = json.dumps({"notifications": [{"userId": u, "title": title, "message": "drill"} for u in user_ids]})
    req = urllib.request.Request("http://127.0.0.1:%d/notifications/create-many" % lb, data=body.encode(),
                                 headers={"Content-Type": "application/json",
                                          "Authorization": "Bearer " + admin_token}, method="POST")
    with urllib.request.urlopen(req, timeout=60) as r:
        return r.status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lb", type=int, required=True)
    ap.add_argument("--ports", required=True)
    ap.add_argument("--users", required=True)
    ap.add_argument("--rt-users", required=True)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--admin-token", required=True)
    ap.add_argument("--cluster-dir", required=True)
    ap.add_argument("--conns", type=int, default=64)
    a = ap.parse_args()

    rt_users = [l.split()[0] for l in open(a.rt_users) if l.strip()][:a.count]
    fleet = Fleet("http://127.0.0.1:%d" % a.lb, a.rt_users, a.count)
    try:
        r = fleet.wait(lambda r: r["connected"] == a.count)
        if r["connected"] != a.count:
            print("RESULT error=only_%d_of_%d_connected" % (r["connected"], a.count))
            return
        ports = a.ports.split(",")
        # Long enough for every restart: each takes a few seconds plus the settling.
        mix = subprocess.Popen([sys.executable, os.path.join(HERE, "stop_mix.py"), "--port", str(a.lb),
                                "--users", a.users, "--conns", str(a.conns), "--seconds", str(20 + 25 * len(ports))],
                               stdout=subprocess.PIPE, text=True)
        time.sleep(5)
        restarts, notes = [], []
        env = dict(os.environ, CLUSTER_DIR=a.cluster_dir, ROLLING_PAUSE_SECONDS="0")
        for k, port in enumerate(ports):
            t0 = time.monotonic()
            out = subprocess.run([os.path.join(ROOT, "scripts", "cluster.sh"), "restart", port], env=env,
                                 capture_output=True, text=True, timeout=120).stdout
            line = next((l for l in out.splitlines() if l.startswith("process on port")), "no line")
            back = fleet.wait(lambda r: r["connected"] == a.count)
            restarts.append("%s: %s; all %d clients connected %.1f s after the stop began" % (
                port, line.split(": ", 1)[-1].split(";")[0], back["connected"], time.monotonic() - t0))
            title = "depois do reinicio %d" % (k + 1)
            status = notify_all(a.lb, a.admin_token, rt_users, title)
            got = fleet.wait(lambda r: r["titles"].get(title, {}).get("clients", 0) == a.count, 30)
            time.sleep(1.0)  # room for a duplicate to arrive
            got = fleet.report()["titles"].get(title, {"count": 0, "clients": 0, "twice": 0})
            notes.append("%s:%d/%d/%d/%d" % (port, status, got["clients"], got["count"], got["twice"]))
            time.sleep(3)
        mix_out = mix.communicate()[0]
        final = fleet.report()
        mix_result = next((l[7:] for l in mix_out.splitlines() if l.startswith("RESULT ")), "none")
        print("RESULT clients=%d connected_at_end=%d connects=%d disconnects=%s notes=%s mix=[%s] restarts=[%s]" % (
            a.count, final["connected"], final["connects"],
            ",".join("%s:%d" % (k.replace(" ", "_"), v) for k, v in sorted(final["disconnects"].items())),
            ",".join(notes), mix_result, " | ".join(restarts)))
    finally:
        fleet.close()


if __name__ == "__main__":
    main()
