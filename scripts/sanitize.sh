#!/usr/bin/env bash
# The whole test suite on a build instrumented with AddressSanitizer (leak
# checks included) and UndefinedBehaviorSanitizer: ./scripts/sanitize.sh
# Any report stops the process that makes it and fails its test: the unit
# binaries, the conformance server and every service process the integration
# harness starts (the harness fails a class whose service wrote a report).
# Leaks are checked when a process exits: the unit binaries do, while the
# service and the conformance server run until the harness kills them, so
# their leaks go unchecked (they have no orderly exit).
# Same steps as scripts/test.sh, in build folder build-asan.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

export VELMIO_TEST_BUILD_DIR=${VELMIO_TEST_BUILD_DIR:-build-asan}
# -g1: line numbers in the reports at little compile cost.
export VELMIO_TEST_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

exec "$root/scripts/test.sh"
