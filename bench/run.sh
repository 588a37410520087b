#!/usr/bin/env bash
# Prints the benchmark figures. Expects a build (./run bench does it first);
# ORVYNE_BUILD_DIR names the build folder, BENCH_SESSIONS the concurrency.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ORVYNE_BUILD_DIR="${ORVYNE_BUILD_DIR:-$ROOT/build}"
cmake --build "$ORVYNE_BUILD_DIR" --target orvyne-mcp-service orvyne-bench-load orvyne-bench-lower-case orvyne-bench-json-readers orvyne-bench-snapshot orvyne-bench-socket-owner >/dev/null
node "$ROOT/bench/run.mjs" "$@"
echo
node "$ROOT/bench/bridge-latency.mjs"
echo
"$ORVYNE_BUILD_DIR/bench/orvyne-bench-lower-case"
echo
"$ORVYNE_BUILD_DIR/bench/orvyne-bench-socket-owner"
echo
node "$ROOT/bench/log-bytes.mjs"
echo
exec node "$ROOT/bench/abuse.mjs"
