#!/usr/bin/env bash
# Sets up, builds both builds and runs every test: the Linux build (sanitizers) with
# CTest, then the Windows build's test programs under Wine. Ends with one summary
# line "N passed, N failed" and fails when any test failed or a build broke.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
logs=build/test-logs
mkdir -p "$logs"

scripts/setup.sh || exit 1

status=0
linux_passed=0 linux_failed=0
echo "== Linux (debug, AddressSanitizer + UndefinedBehaviorSanitizer)"
if cmake --preset linux-debug >"$logs/linux-configure.log" 2>&1 &&
   cmake --build build/linux-debug -j"$JOBS" >"$logs/linux-build.log" 2>&1; then
  ctest --test-dir build/linux-debug -j"$JOBS" --output-on-failure --timeout 900 | tee "$logs/ctest.log"
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/ctest.log" | tail -1)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    linux_failed=${BASH_REMATCH[1]}
    linux_passed=$((BASH_REMATCH[2] - linux_failed))
  else
    linux_failed=1
  fi
  ((linux_failed == 0)) || status=1
else
  echo "Linux build failed:"; tail -40 "$logs/linux-configure.log" "$logs/linux-build.log"
  status=1 linux_failed=1
fi

windows_passed=0 windows_failed=0
echo "== Windows (MinGW-w64 cross build, under Wine)"
if prefix=$(scripts/windows-deps.sh 2>"$logs/windows-deps.log" | tail -1) && [[ -d $prefix ]] &&
   cmake --preset windows -DTAVREL_WIN_PREFIX="$prefix" >"$logs/windows-configure.log" 2>&1 &&
   cmake --build build/windows -j"$JOBS" >"$logs/windows-build.log" 2>&1; then
  scripts/wine-tests.sh build/windows/tests | tee "$logs/wine.log"
  wine_status=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$logs/wine.log" | tail -1)
  if [[ $summary =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    windows_passed=${BASH_REMATCH[1]} windows_failed=${BASH_REMATCH[2]}
  fi
  if ((wine_status != 0)); then
    status=1
    ((windows_failed > 0)) || windows_failed=1
  fi
  # The Windows adapter on the real Win32 API: Xvfb, xdotool as the user, notepad.exe.
  scripts/desktop-wine-tests.sh build/windows | tee "$logs/desktop-wine.log"
  desktop_status=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$logs/desktop-wine.log" | tail -1)
  if [[ $summary =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    windows_passed=$((windows_passed + BASH_REMATCH[1])) windows_failed=$((windows_failed + BASH_REMATCH[2]))
  fi
  if ((desktop_status != 0)); then
    status=1
    ((windows_failed > 0)) || windows_failed=1
  fi
  # The Windows diagnostic tool, through CTest, under the Wine prefix prepared above.
  WINEPREFIX=${TAVREL_CACHE:-$HOME/.cache/tavrel}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    ctest --test-dir build/windows -R '^tool\.' -j"$JOBS" --output-on-failure --timeout 300 | tee "$logs/ctest-windows.log"
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/ctest-windows.log" | tail -1)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    windows_failed=$((windows_failed + BASH_REMATCH[1]))
    windows_passed=$((windows_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    ((BASH_REMATCH[1] == 0)) || status=1
  else
    status=1 windows_failed=$((windows_failed + 1))
  fi
else
  echo "Windows build failed:"; tail -40 "$logs/windows-deps.log" "$logs/windows-configure.log" "$logs/windows-build.log" 2>/dev/null
  status=1 windows_failed=1
fi

echo "== Summary"
echo "Linux:   $linux_passed passed, $linux_failed failed"
echo "Windows: $windows_passed passed, $windows_failed failed"
echo "$((linux_passed + windows_passed)) passed, $((linux_failed + windows_failed)) failed"
exit $status
