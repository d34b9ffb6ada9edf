#!/bin/sh
# The image's entry point: the service, configured by the environment alone.
# The binary falls back to development values for DATABASE_URL and
# JWT_SECRET; an image never should (a known signing key lets anyone make
# tokens), so it refuses to start without them.
missing=
[ -n "${DATABASE_URL:-}" ] || missing="$missing DATABASE_URL"
[ -n "${JWT_SECRET:-}" ] || missing="$missing JWT_SECRET"
if [ -n "$missing" ]; then
  echo "velmio: set$missing in the container's environment (see docs/image.md)" >&2
  exit 78
fi
exec /usr/local/bin/velmio "$@"
