#!/usr/bin/env bash
# Writes the API reference page, one self-contained HTML file made from
# api/openapi.yaml, and prints its path: scripts/docs.sh [OUTPUT]
# (default build-docs/velmio-api.html). The page needs no network to open.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=${1:-build-docs/velmio-api.html}
tools=tests/api
if [[ ! -x $tools/node_modules/.bin/redocly ]]; then
  (cd "$tools" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$(dirname "$out")"
# The tool's banners are shown only when it fails.
if ! log=$(REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true \
  "$tools/node_modules/.bin/redocly" build-docs api/openapi.yaml --inlineBundle \
  --title "Velmio API" --output "$out" 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi
realpath "$out"
