#!/usr/bin/env bash
# Installs the Debian packages a task needs:
#   scripts/deps.sh run     building and running the service (scripts/run.sh)
#   scripts/deps.sh test    the above, plus the test and benchmark tools
#                           (scripts/test.sh, fuzz.sh, cluster.sh, bench/)
#   scripts/deps.sh tools   the above "run" set, plus what scripts/admin.sh and
#                           scripts/demo.sh need (Python's bcrypt and psycopg2)
#   scripts/deps.sh image   building and running the container images
#                           (scripts/image.sh); the compiler is installed
#                           inside the image's build stage, not on the host
#   scripts/deps.sh --list SET   prints the set's packages, one a line, and
#                           installs nothing (the image's build stage takes
#                           the run set from it)
# Without an argument: test (everything).
# Quiet and quick when everything is already there; apt-get runs only when
# something is missing.
set -euo pipefail

list_only=0
if [[ "${1:-}" == --list ]]; then
  list_only=1
  shift
fi
set_name=${1:-test}

run_packages=(
  build-essential cmake g++ pkg-config
  libboost1.74-dev libboost-system1.74-dev libpq-dev postgresql-15
  nlohmann-json3-dev libfmt-dev libssl-dev libcrypt-dev uuid-dev zlib1g-dev
  libhiredis-dev
  # The build turns api/openapi.yaml into the JSON served at /openapi.json.
  python3 python3-yaml
)
tools_packages=(python3-bcrypt python3-psycopg2 curl jq)  # curl and jq: the README's walk-through
# runc: the runtime scripts/containers.conf names; catatonit: the init of a
# pod's infra container (podman kube play).
image_packages=(podman buildah mmdebstrap runc catatonit)
test_packages=(
  "${image_packages[@]}"
  libgtest-dev
  clang libclang-rt-14-dev
  python3-jwt python3-socketio python3-websocket python3-requests
  # Replies checked against the API description; its reference page opened
  # in a headless browser.
  python3-jsonschema chromium
  nodejs npm wrk nginx-light prometheus
  redis-server redis-tools pgbouncer curl
  # The database cluster that survives losing its primary (scripts/ha.sh):
  # Patroni with etcd, which our scripts run themselves.
  patroni etcd-server etcd-client
)

case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  tools) packages=("${run_packages[@]}" "${tools_packages[@]}") ;;
  image) packages=("${image_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${tools_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|tools|image|test]" >&2; exit 2 ;;
esac

if ((list_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
# Debian's etcd-server starts an etcd service of its own when installed, on
# the default ports; scripts/ha.sh runs etcd itself. Services stay stopped
# while the packages install (policy-rc.d, which invoke-rc.d and
# deb-systemd-invoke honour), and the etcd service is not enabled for boot.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ " ${missing[*]} " == *" etcd-server "* && ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  own_policy=1
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if ((own_policy)) && [[ -d /run/systemd/system ]]; then
  "${sudo[@]}" systemctl disable --now etcd >/dev/null 2>&1 || true
fi
