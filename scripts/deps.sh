#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the service.
# Quiet and quick when everything is already there; apt-get runs only when
# something is missing.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  libboost1.74-dev libboost-system1.74-dev libpq-dev postgresql-15
  nlohmann-json3-dev libfmt-dev libssl-dev libcrypt-dev uuid-dev zlib1g-dev
  libgtest-dev
  clang libclang-rt-14-dev
  python3 python3-jwt python3-bcrypt python3-psycopg2 python3-socketio
  python3-websocket python3-requests
  nodejs npm wrk nginx-light prometheus
  libhiredis-dev redis-server redis-tools pgbouncer curl
)

# Packages that another installed package may provide (NodeSource's nodejs
# ships npm and conflicts with Debian's): present when the command exists.
declare -A provided_command=([nodejs]=node [npm]=npm)

installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] && return 0
  [[ -n "${provided_command[$1]:-}" ]] && command -v "${provided_command[$1]}" >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: installing ${missing[*]}" >&2
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
