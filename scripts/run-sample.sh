#!/usr/bin/env bash
# Builds Tidewell and runs the main job on the built-in sample volumes.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/test.sh
