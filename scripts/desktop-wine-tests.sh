#!/usr/bin/env bash
# Runs the Windows adapter's checks on the real Win32 API under Wine in Xvfb, with
# xdotool as the user and Wine's notepad.exe as the application driven, and ends with
# the line "N passed, N failed". The monitor check runs a second time on a display of
# two screens joined by Xinerama, which Wine shows as two monitors.
#
#   scripts/desktop-wine-tests.sh [--figures] [BUILD_DIR]
#
# BUILD_DIR defaults to build/windows. --figures also runs desktop_figures.exe (hook
# latency over 2000 typed keystrokes, replay time of a 500-character text step).
# Uses its own Wine prefix, ${TAVREL_CACHE:-~/.cache/tavrel}/wineprefix-desktop, since
# it changes the X11 driver's settings.
set -uo pipefail

REPO=$(dirname "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")")
figures=0
build_dir=
for argument in "$@"; do
  case $argument in
    --figures) figures=1 ;;
    *) build_dir=$argument ;;
  esac
done
build_dir=$(readlink -f "${build_dir:-$REPO/build/windows}")
checks=$build_dir/tests/desktop/desktop_wine_checks.exe
[[ -f $checks ]] || {
  echo "desktop-wine-tests: no $checks (build the windows preset first)" >&2
  exit 2
}
for tool in wine wineboot wineserver Xvfb xdotool flock; do
  command -v "$tool" >/dev/null || {
    echo "desktop-wine-tests: missing program $tool" >&2
    exit 2
  }
done

export WINEPREFIX=${TAVREL_CACHE:-$HOME/.cache/tavrel}/wineprefix-desktop
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" GTEST_COLOR=no
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.lock"
flock 8
if [[ ! -f $WINEPREFIX/.tavrel-desktop-ready ]]; then
  rm -rf "$WINEPREFIX"
  env -u DISPLAY wineboot -i >/dev/null 2>&1
  env -u DISPLAY wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # Without XRandR, Wine takes its monitors from Xinerama.
  env -u DISPLAY wine reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.tavrel-desktop-ready"
fi

xvfb_pid=
stop_display() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
}
trap 'stop_display; wineserver -k 2>/dev/null' EXIT

# Starts Xvfb on a free display number with the given screen options.
start_display() {
  local number
  for number in $(seq 91 140); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] && continue
    Xvfb ":$number" "$@" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [[ -e /tmp/.X11-unix/X$number ]] && break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=:$number TAVREL_X_DISPLAY=:$number
      return 0
    fi
  done
  echo "desktop-wine-tests: cannot start Xvfb" >&2
  exit 2
}

passed=0 failed=0 status=0
run_checks() {
  local log=$1
  shift
  (cd "$(dirname "$checks")" && timeout -k 10 900 wine "$checks" "$@") </dev/null >"$log" 2>&1
  local code=$?
  local p f
  p=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' | tail -1)
  f=$(tr -d '\r' <"$log" | sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' | tail -1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if ((code != 0)); then
    status=1
    ((${f:-0} > 0)) || failed=$((failed + 1))
    echo "FAIL desktop_wine_checks $*: exit status $code (log: $log)"
    tr -d '\r' <"$log" | grep -E '^\[  FAILED  \] [^ ]+ \(' | sed 's/^/      /'
  else
    echo "PASS desktop_wine_checks $*: ${p:-0} passed"
  fi
}

log_dir=$build_dir/tests/desktop/wine-logs
mkdir -p "$log_dir"

start_display -screen 0 1280x1024x24
run_checks "$log_dir/one-screen.log" --gtest_filter='-WineContext.MonitorsAndDisplayEntriesAgree'
if ((figures)); then
  (cd "$(dirname "$checks")" && wine ./desktop_figures.exe) </dev/null 2>&1 | tr -d '\r' | tee "$log_dir/figures.log"
fi
wineserver -k 2>/dev/null
stop_display

start_display -screen 0 1280x1024x24 -screen 1 1024x768x24 +xinerama
TAVREL_WINE_MONITORS=2 run_checks "$log_dir/two-screens.log" --gtest_filter='WineContext.MonitorsAndDisplayEntriesAgree'
wineserver -k 2>/dev/null
stop_display

echo "$passed passed, $failed failed"
exit $status
