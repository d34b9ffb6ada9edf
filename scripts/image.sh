#!/usr/bin/env bash
# Builds the service's container image from Debian packages alone (no image
# registry is needed):
#   scripts/image.sh            velmio:<git describe>, also tagged velmio:latest
#   scripts/image.sh support [TARGET...]
#                               the images deploy/ names besides it, from
#                               deploy/pod/support.Containerfile:
#                               velmio-postgres and velmio-redis (deploy/pod.yaml),
#                               velmio-pgbouncer (deploy/kubernetes/); TARGETs
#                               (postgres, redis, pgbouncer) pick some
#   scripts/image.sh all        the service's image and every support image
#
# 1. A Debian 12 root filesystem made by mmdebstrap (minbase, merged /usr,
#    no documentation, manual pages or translations), kept as a tarball in
#    VELMIO_IMAGE_CACHE (default /var/cache/velmio-image) under a name made
#    from everything that decides its content (suite, mirrors, packages,
#    options), and imported as velmio-base:<that name>. A later run whose
#    list is the same reuses the image, or the tarball; a missing or broken
#    cache only costs the minute mmdebstrap takes.
# 2. `podman build --format docker` (HEALTHCHECK is a Docker-format field)
#    of the Containerfile at the root: a build stage holding the `run`
#    package set of scripts/deps.sh and a release build of the service, and
#    a runtime stage holding its shared libraries, the binary and schema/.
#
# Podman runs with scripts/containers.conf unless CONTAINERS_CONF names
# another file. Builds use the host's network (no bridge is set up).
#   VELMIO_IMAGE          image name (default velmio)
#   VELMIO_IMAGE_TAG      tag (default: git describe --always --dirty)
#   DEBIAN_MIRROR         Debian mirror (default http://deb.debian.org/debian)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
what=${1:-velmio}
targets=("${@:2}")
((${#targets[@]})) || targets=(postgres redis pgbouncer)
case "$what" in velmio | support | all) ;; *) echo "usage: $0 [velmio|support|all]" >&2; exit 2 ;; esac

"$root/scripts/deps.sh" image
export CONTAINERS_CONF=${CONTAINERS_CONF:-$root/scripts/containers.conf}

cache=${VELMIO_IMAGE_CACHE:-/var/cache/velmio-image}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

# Everything that decides the root filesystem's content; its hash names it.
base_args=(
  --variant=minbase
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr
  # Excluded here and in every later package install of the images.
  --dpkgopt='path-exclude=/usr/share/doc/*'
  --dpkgopt='path-include=/usr/share/doc/*/copyright'
  --dpkgopt='path-exclude=/usr/share/man/*'
  --dpkgopt='path-exclude=/usr/share/info/*'
  --dpkgopt='path-exclude=/usr/share/locale/*'
  --dpkgopt='path-exclude=/usr/share/lintian/*'
  --aptopt='APT::Install-Recommends "false"'
  --aptopt='Acquire::Check-Valid-Until "false"'
  --include=ca-certificates
  bookworm
)
base_mirrors=(
  "deb $mirror bookworm main"
  "deb $mirror bookworm-updates main"
  "deb $security bookworm-security main"
)
base_id=$(printf '%s\n' "${base_args[@]}" "${base_mirrors[@]}" | sha256sum | cut -c1-16)
base_image=localhost/velmio-base:$base_id

if ! podman image exists "$base_image"; then
  mkdir -p "$cache"
  tarball=$cache/debian-bookworm-$base_id.tar
  if ! tar -tf "$tarball" >/dev/null 2>&1; then
    echo "image: making the Debian root filesystem ($tarball)" >&2
    t0=$SECONDS
    # Written beside the final name, renamed once whole: an interrupted run
    # never leaves a tarball that looks complete.
    rm -f "$tarball".partial
    # The system's own tools first: mmdebstrap runs its Python filters once
    # per package, and a Python version manager's shims in front of
    # /usr/bin make each start slow (or pick a Python without its modules).
    PATH=/usr/sbin:/usr/bin:/sbin:/bin mmdebstrap --quiet --format=tar "${base_args[@]}" "$tarball".partial "${base_mirrors[@]}"
    mv "$tarball".partial "$tarball"
    echo "image: root filesystem made in $((SECONDS - t0)) s" >&2
  fi
  podman import --quiet \
    --change 'ENV PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin' \
    --change 'ENV LANG=C.UTF-8' \
    "$tarball" "$base_image" >/dev/null
fi

build() {
  podman build --format docker --network host --layers --build-arg "BASE=$base_image" "$@"
}

if [[ "$what" == velmio || "$what" == all ]]; then
  name=${VELMIO_IMAGE:-velmio}
  tag=${VELMIO_IMAGE_TAG:-$(git describe --always --dirty 2>/dev/null || echo dev)}
  commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
  t0=$SECONDS
  build --build-arg "VELMIO_COMMIT=$commit" --build-arg "RUN_PACKAGES=$(scripts/deps.sh --list run | xargs)" -t "$name:$tag" -t "$name:latest" -f Containerfile .
  echo "image: built $name:$tag in $((SECONDS - t0)) s, $(podman image inspect --format '{{.Size}}' "$name:$tag" | awk '{ printf "%.1f MB", $1 / 1e6 }')" >&2
fi
if [[ "$what" == support || "$what" == all ]]; then
  for target in "${targets[@]}"; do
    build --target "$target" -t "velmio-$target:latest" -f deploy/pod/support.Containerfile deploy/pod
  done
fi
