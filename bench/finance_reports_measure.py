"""Times one finance report route against its bare statements run by psql,
alternating one request and one run of the statements so that both see the
same load. psql stays connected and reports each statement's time (\\timing).

usage: finance_reports_measure.py PORT TOKEN PSQL_ARGS ROUTE SQLFILE SECONDS
  PSQL_ARGS: connection arguments for psql, one string ("-h H -p P -U U -d DB")
Prints: p50_route_ms p99_route_ms p50_statements_ms samples
"""

import http.client
import statistics
import subprocess
import sys
import time


class Psql:
    def __init__(self, args):
        self.proc = subprocess.Popen(["psql", "-X", "-q", "-o", "/dev/null"] + args.split(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.proc.stdin.write("\\timing on\n")

    def run(self, sql):
        """The sum of the times psql reports for the statements, in ms."""
        self.proc.stdin.write(sql + "\n\\echo ROUND-END\n")
        self.proc.stdin.flush()
        total = 0.0
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit("psql ended")
            if line.startswith("Time: "):
                total += float(line.split()[1])
            elif line.strip() == "ROUND-END":
                return total


def main():
    port, token, psql_args, route, sqlfile, seconds = sys.argv[1:7]
    with open(sqlfile) as f:
        sql = f.read().strip()
    http_conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
    psql = Psql(psql_args)
    headers = {"Authorization": "Bearer " + token}
    route_ms, bare_ms = [], []
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline or len(route_ms) < 5:
        t0 = time.perf_counter()
        http_conn.request("GET", route, headers=headers)
        resp = http_conn.getresponse()
        body = resp.read()
        t1 = time.perf_counter()
        if resp.status != 200:
            sys.exit("%s answered %d: %r" % (route, resp.status, body[:200]))
        route_ms.append((t1 - t0) * 1000)
        bare_ms.append(psql.run(sql))
    route_ms.sort()
    print("%.3f %.3f %.3f %d" % (statistics.median(route_ms), route_ms[int(len(route_ms) * 0.99) - 1],
                                 statistics.median(bare_ms), len(route_ms)))


main()
