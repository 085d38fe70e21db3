#!/usr/bin/env bash
# Runs every Windows test program (*_tests.exe) of a cross build under Wine, one after
# the other, and ends with the line "N passed, N failed" (test cases, from GoogleTest's
# own counts). Exits non-zero when a program fails, crashes or runs out of time.
#
#   scripts/wine-tests.sh [--xvfb] [BUILD_DIR] [-- GTEST_ARGS...]
#
# BUILD_DIR defaults to build/windows/tests. Each program's output is kept in
# BUILD_DIR/wine-logs/<program>.log (and .xml).
#
# Environment:
#   TAVREL_CACHE         where the private Wine prefix lives (default ~/.cache/tavrel)
#   TAVREL_TEST_TIMEOUT  seconds allowed to each program (default 600)
#   TAVREL_XVFB          "all", or the names of the programs that need a display
#                        (e.g. "desktop_tests app_tests"); --xvfb means "all"
set -uo pipefail

REPO=$(dirname "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")")
build_dir=
xvfb=${TAVREL_XVFB:-}
gtest_args=()
while (($#)); do
  case $1 in
    --xvfb) xvfb=all ;;
    --)
      shift
      gtest_args=("$@")
      break
      ;;
    -h | --help)
      sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "wine-tests: unknown option $1" >&2
      exit 2
      ;;
    *)
      [[ -z $build_dir ]] || {
        echo "wine-tests: one build folder only" >&2
        exit 2
      }
      build_dir=$1
      ;;
  esac
  shift
done
build_dir=${build_dir:-$REPO/build/windows/tests}
[[ -d $build_dir ]] || {
  echo "wine-tests: no folder $build_dir (build the windows preset first)" >&2
  exit 2
}
build_dir=$(readlink -f "$build_dir")
timeout_s=${TAVREL_TEST_TIMEOUT:-600}

for tool in wine wineboot wineserver timeout flock; do
  command -v "$tool" >/dev/null || {
    echo "wine-tests: missing program $tool" >&2
    exit 2
  }
done

export WINEPREFIX=${TAVREL_CACHE:-$HOME/.cache/tavrel}/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# Without these Wine offers, in a dialog, to download Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
export GTEST_COLOR=no

# Unix paths as a Windows program sees them: Wine maps the Unix root to drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The prefix is made once; a marker written last tells a complete one from the
# remains of an interrupted wineboot, and the lock keeps two runs from racing.
prepare_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 8>"$WINEPREFIX.lock"
  flock 8
  # Bump when the set-up below changes, so existing prefixes are made again.
  local version=2
  if [[ $(cat "$WINEPREFIX/.tavrel-ready" 2>/dev/null) != "$version" ]]; then
    echo "wine-tests: creating the Wine prefix $WINEPREFIX" >&2
    rm -rf "$WINEPREFIX"
    env -u DISPLAY wineboot -i >/dev/null 2>&1
    # A crashing program then writes its backtrace to the log and ends, instead of
    # waiting under Xvfb for someone to close winedbg's dialog.
    env -u DISPLAY wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1
    wineserver -w
    if [[ $(readlink "$WINEPREFIX/dosdevices/z:") != / ]] ||
      ! grep -qs '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg"; then
      echo "wine-tests: could not set up the Wine prefix $WINEPREFIX" >&2
      exit 2
    fi
    echo "$version" >"$WINEPREFIX/.tavrel-ready"
  fi
  flock -u 8
}

needs_display() {
  [[ $xvfb == all || " $xvfb " == *" $1 "* ]]
}

# Counts of one program's log, as "passed failed skipped finished": GoogleTest's
# closing summary when it got there, otherwise the cases that ended before the crash
# plus the one that was running.
count_cases() {
  tr -d '\r' <"$1" | awk '
    /^\[==========\] [0-9]+ tests? from .* ran\./ { finished = 1 }
    /^\[  PASSED  \] [0-9]+ test/ { passed = $4 }
    /^\[  FAILED  \] [0-9]+ tests?, listed below/ { failed = $4 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below/ { skipped = $4 }
    /^\[ RUN      \]/ { run++ }
    /^\[       OK \]/ { ok++ }
    /^\[  FAILED  \] [^ ]+ \(/ { bad++ }
    /^\[  SKIPPED \] [^ ]+ \(/ { skip++ }
    END {
      if (finished) print passed + 0, failed + 0, skipped + 0, 1
      else { lost = run - ok - bad - skip; if (lost < 1) lost = 1; print ok + 0, bad + lost, skip + 0, 0 }
    }'
}

# The names GoogleTest lists under its closing "[  FAILED  ] N tests, listed below:".
failed_names() {
  tr -d '\r' <"$1" | awk '/^\[  FAILED  \] [0-9]+ tests?, listed below/ { on = 1; next }
                          on && /^\[  FAILED  \] / { print "      " $4 }'
}

mapfile -d '' programs < <(find "$build_dir" -name '*_tests.exe' -type f -print0 | sort -z)
if ((${#programs[@]} == 0)); then
  echo "wine-tests: no *_tests.exe under $build_dir" >&2
  exit 2
fi

prepare_prefix
log_dir=$build_dir/wine-logs
mkdir -p "$log_dir"
export TAVREL_SOURCE_DIR=${TAVREL_SOURCE_DIR:-$(windows_path "$REPO")}

total_passed=0
total_failed=0
bad_programs=0
for exe in "${programs[@]}"; do
  name=$(basename "$exe" .exe)
  log=$log_dir/$name.log
  xml=$log_dir/$name.xml
  rm -f "$xml"
  command=(timeout -k 10 "$timeout_s" wine "$exe" "--gtest_output=xml:$(windows_path "$xml")" "${gtest_args[@]}")
  # A program that is not declared to need a display gets none, even on a desktop,
  # so that it behaves here as it does on CI.
  if needs_display "$name"; then
    command=(xvfb-run -a -s "-screen 0 1280x1024x24" "${command[@]}")
  else
    command=(env -u DISPLAY -u WAYLAND_DISPLAY "${command[@]}")
  fi
  started=$SECONDS
  # Like CTest, from the program's own folder.
  (cd "$(dirname "$exe")" && "${command[@]}") </dev/null >"$log" 2>&1
  status=$?
  read -r passed failed skipped finished < <(count_cases "$log")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  counts="$passed passed, $failed failed"
  ((skipped > 0)) && counts+=", $skipped skipped"
  if ((status == 0 && finished && failed == 0)); then
    echo "PASS $name: $counts ($((SECONDS - started)) s)"
    continue
  fi
  bad_programs=$((bad_programs + 1))
  if ((status == 124 || status == 137)); then
    why="timed out after $timeout_s s"
  elif ((!finished)); then
    why="stopped before the end, exit status $status"
  elif ((failed == 0)); then
    why="exit status $status after all its tests passed"
  else
    why="exit status $status"
  fi
  echo "FAIL $name: $counts; $why (log: $log)"
  failed_names "$log"
done

((bad_programs == 0)) || echo "$bad_programs of ${#programs[@]} test programs failed" >&2
echo "$total_passed passed, $total_failed failed"
((bad_programs == 0))
