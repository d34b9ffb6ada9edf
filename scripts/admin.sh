#!/usr/bin/env bash
# Creates an administrator, or makes an existing user one:
#   scripts/admin.sh EMAIL [NAME]
# Asks for the password on the terminal (twice, not shown); without a terminal
# it reads VELMIO_ADMIN_PASSWORD or the first line of standard input, e.g.
#   VELMIO_ADMIN_PASSWORD=... scripts/admin.sh ana@example.com "Ana Souza"
# Works on DATABASE_URL, or on the development database of scripts/run.sh
# (which must be running). Details: scripts/admin_user.py.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" tools
exec /usr/bin/python3 "$root/scripts/admin_user.py" "$@"
