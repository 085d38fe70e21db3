#!/usr/bin/env bash
# Sets up and builds Tavrel (Linux release), then runs its main job. Until the
# application window exists, that job is the diagnostic tool's self-check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build build/linux-release -j"$(nproc)" --target tavrel-tool
tool=build/linux-release/src/tools/tavrel-tool
if (($#)); then
  exec "$tool" "$@"
fi
echo "Tavrel — outil de diagnostic"
"$tool" help
echo "now: $("$tool" now)"
echo "fold « Éléphant ÉCRAN » : $("$tool" fold 'Éléphant ÉCRAN')"
echo "references « Réf AB-123 et CD-45 » :"
"$tool" references 'Réf AB-123 et CD-45'
