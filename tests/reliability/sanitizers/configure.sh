#!/usr/bin/env bash
# Configures a sanitizer build of the whole tree with clang: configure.sh <dir> <sanitizers>
# [extra cmake arguments]. Optimised lightly (-O1) with line tables only: the suites run fast
# enough and the build stays short, while reports still name files and lines.
set -euo pipefail
dir="$1"
sanitizers="$2"
shift 2
cmake -S "$CORB_ROOT" -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only -Wno-unknown-warning-option" \
  -DCORB_SANITIZE="$sanitizers" -DCORB_BUILD_BENCHMARKS=OFF -DCORB_BUILD_TESTS=ON "$@" >/dev/null
