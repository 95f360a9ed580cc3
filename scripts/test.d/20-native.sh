#!/usr/bin/env bash
# Native unit and integration tests of every program (GoogleTest through CTest).
set -euo pipefail
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 --timeout 300
