"""Reads the PostgreSQL server log of one request (log_statement=all) and
writes the statements it ran, parameters filled in, as a psql script.
Prints how many statements the request sent.

    python3 admin_dashboard_statements.py server-log-part statements.sql
"""

import re
import sys

LOG_START = re.compile(r"^\S+ \S+ \S+ \[\d+\] (LOG|DETAIL):  (.*)$")
STATEMENT = re.compile(r"^(?:statement|execute [^:]*): (.*)$", re.S)
PARAM = re.compile(r"\$(\d+) = ('(?:[^']|'')*'|NULL)")


def entries(lines):
    """(kind, text) for each log entry, continuation lines joined."""
    current = None
    for line in lines:
        m = LOG_START.match(line.rstrip("\n"))
        if m:
            if current:
                yield current
            current = [m.group(1), m.group(2)]
        elif current and line.startswith("\t"):
            current[1] += "\n" + line[1:].rstrip("\n")
    if current:
        yield current


def main(log_path, out_path):
    with open(log_path, encoding="utf-8", errors="replace") as f:
        items = list(entries(f))
    statements = []
    for kind, text in items:
        if kind == "LOG":
            m = STATEMENT.match(text)
            if m:
                statements.append(m.group(1))
        elif kind == "DETAIL" and text.startswith("parameters: ") and statements:
            values = {int(n): v for n, v in PARAM.findall(text)}
            # Highest number first, so $1 does not eat the front of $10.
            for n in sorted(values, reverse=True):
                statements[-1] = statements[-1].replace("$%d" % n, values[n])
    with open(out_path, "w", encoding="utf-8") as f:
        for s in statements:
            f.write(s.rstrip().rstrip(";") + ";\n")
    print(len(statements))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
