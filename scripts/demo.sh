#!/usr/bin/env bash
# A demo city in the running service: scripts/demo.sh
# São Paulo with drivers, open rides, energy points, a partner and an accepted
# booking with its chat, written through the HTTP routes of the service at
# VELMIO_URL (default http://localhost:4000); the few things without a route go
# to DATABASE_URL (default: the development database of scripts/run.sh).
# Prints the logins it made. Running it again changes nothing.
# Details: scripts/demo.py.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" tools
exec /usr/bin/python3 "$root/scripts/demo.py" "$@"
