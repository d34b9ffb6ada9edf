# The service's image, built by scripts/image.sh from Debian packages alone:
#   podman build --format docker --build-arg BASE=<a Debian 12 image> \
#     --build-arg RUN_PACKAGES="$(scripts/deps.sh --list run)" -t velmio .
# BASE is the root filesystem scripts/image.sh makes with mmdebstrap and
# imports; any Debian 12 image does.
ARG BASE=localhost/velmio-base

# Build stage: the compiler and libraries of `scripts/deps.sh run`, then a
# release build of the service alone. The layers are ordered from what
# changes least to what changes most: after an edit under src/ only the
# last COPY and the compile run again.
#
# RUN_PACKAGES: the `run` set of scripts/deps.sh (`scripts/deps.sh --list
# run`), given as an argument so that the layer installing it is reused
# until that list itself changes. ccache keeps compiled objects in a cache
# mount that outlives the layers: after an edit the compile step runs again
# but recompiles only the batch (cmake/unity.cmake) holding the edited file;
# without the cache (a new machine) it compiles everything, as fast as
# without ccache.
FROM ${BASE} AS build
ARG RUN_PACKAGES
RUN test -n "$RUN_PACKAGES" || { echo "give --build-arg RUN_PACKAGES=\"\$(scripts/deps.sh --list run)\"" >&2; exit 1; } \
 && apt-get update -qq \
 && apt-get install -y -qq --no-install-recommends $RUN_PACKAGES ccache >/dev/null
WORKDIR /src
COPY CMakeLists.txt ./
COPY cmake cmake
COPY scripts/openapi_doc.py scripts/
COPY api api
COPY src src
ARG VELMIO_COMMIT=unknown
RUN --mount=type=cache,target=/ccache \
    export CCACHE_DIR=/ccache CCACHE_BASEDIR=/src CCACHE_MAXSIZE=2G \
 && ccache --zero-stats >/dev/null \
 && cmake -S . -B /build -DCMAKE_BUILD_TYPE=Release -DVELMIO_TESTS=OFF -DVELMIO_BENCH=OFF \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DVELMIO_UNITY=ON \
      "-DVELMIO_COMMIT=${VELMIO_COMMIT}" >/dev/null \
 && cmake --build /build --target velmio -j"$(nproc)" \
 && { ccache --show-stats | grep -E "Hits|Misses" || true; } \
 && strip /build/velmio \
 && ldd /build/velmio

# Runtime stage: the shared libraries the binary needs (ldd above lists
# them), the binary, the schema for operators, and a user of its own.
FROM ${BASE}
RUN apt-get update -qq \
 && apt-get install -y -qq --no-install-recommends \
      libpq5 libssl3 libfmt9 libhiredis0.14 libboost-system1.74.0 >/dev/null \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/* /var/cache/debconf/*-old /var/log/apt /var/log/dpkg.log \
 && groupadd --system --gid 10001 velmio \
 && useradd --system --uid 10001 --gid velmio --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin velmio
COPY schema/ /usr/share/velmio/schema/
COPY deploy/image/entrypoint.sh /usr/local/bin/velmio-entrypoint
COPY deploy/image/healthcheck.sh /usr/local/bin/velmio-healthcheck
COPY --from=build /build/velmio /usr/local/bin/velmio

# Configuration comes from the environment alone (README: "Configuration",
# docs/limits.md); DATABASE_URL and JWT_SECRET have no default here. The
# operators' listener (probes and metrics) is on, on this container's
# loopback unless METRICS_HOST says otherwise.
ENV PORT=4000 \
    METRICS_PORT=9101
EXPOSE 4000 9101
# Numeric, so that a cluster can check it is not root before starting it.
USER 10001:10001
WORKDIR /usr/share/velmio
# The service stops gently on SIGTERM within SHUTDOWN_TIMEOUT_SECONDS (25 s):
# give `podman stop` / `docker stop` a --time above it.
STOPSIGNAL SIGTERM
HEALTHCHECK --interval=10s --timeout=3s --start-period=10s --retries=3 \
  CMD ["/usr/local/bin/velmio-healthcheck"]
ENTRYPOINT ["/usr/local/bin/velmio-entrypoint"]
