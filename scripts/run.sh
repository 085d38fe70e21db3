#!/usr/bin/env bash
# Sets up and builds Tavrel (Linux release), then starts it. With a display and a
# Chromium-family browser it opens the application window; otherwise it serves the
# interface and prints its address (open it in a browser on this machine). Arguments
# are passed on: scripts/run.sh --serve, --self-test, --engine-test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build build/linux-release -j"$(nproc)" --target tavrel
program=build/linux-release/src/app/tavrel
if (($# == 0)) && [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "Pas d’écran : Tavrel sert son interface à l’adresse ci-dessous (Ctrl+C pour l’arrêter)." >&2
  exec "$program" --serve
fi
exec "$program" "$@"
