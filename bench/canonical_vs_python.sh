#!/usr/bin/env bash
# tavrel-tool canonical against CPython's json.dumps(json.loads(text), sort_keys=True,
# ensure_ascii=False) on the same 17 MB of task-like records (45,000 steps with window
# descriptors), process start-up included on both sides, interleaved runs, medians
# of wall and CPU time.
#   bench/canonical_vs_python.sh [build/linux-release/src/tools/tavrel-tool] [runs]
set -euo pipefail
tool=${1:-build/linux-release/src/tools/tavrel-tool}
runs=${2:-5}
data=$(mktemp --suffix=.json)
trap 'rm -f "$data"' EXIT
python3 - "$data" <<'PY'
import json, random, sys
random.seed(7)
steps = []
for i in range(45000):
    steps.append({
        "kind": random.choice(["text", "click", "key"]),
        "text": "Référence AB-%d — quantité %d" % (1000 + i, random.randint(1, 99)),
        "timestamp": "2026-12-15T08:%02d:%02d.%06d+00:00" % (i // 3600 % 60, i // 60 % 60, random.randint(0, 999999)),
        "elapsed": random.random() * 5000,
        "position": [random.randint(-1920, 2560), random.randint(0, 1440)],
        "window": {"hwnd": 132456 + i, "pid": 4242, "class": "Chrome_WidgetWin_1", "maximized": False,
                   "title": "Commande fournisseur — Google Chrome",
                   "exe": "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                   "rect": [0, 0, 1920, 1040], "ratio": [random.random(), random.random()]},
    })
json.dump({"id": "t", "name": "Commande", "steps": steps}, open(sys.argv[1], "w"), ensure_ascii=False)
PY
echo "input: $(stat -c %s "$data") bytes"
python_cmd=(python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), sort_keys=True, ensure_ascii=False)+"\n")')
# Same text from both, or the timing means nothing.
cmp <("$tool" canonical <"$data") <("${python_cmd[@]}" <"$data") && echo "outputs identical"
# Wall seconds and CPU seconds (user + system) of one run: on a loaded machine the
# wall time mostly measures the other processes, the CPU time does not.
measure() {
  local f
  f=$(mktemp)
  /usr/bin/time -f '%e %U %S' -o "$f" "$@" >/dev/null
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$f"
  rm -f "$f"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
tool_runs=() py_runs=()
for ((i = 0; i < runs; i++)); do
  tool_runs+=("$(measure "$tool" canonical <"$data")")
  py_runs+=("$(measure "${python_cmd[@]}" <"$data")")
done
report() {
  local name=$1
  shift
  local wall cpu
  wall=$(printf '%s\n' "$@" | cut -d' ' -f1 | median)
  cpu=$(printf '%s\n' "$@" | cut -d' ' -f2 | median)
  echo "$name: median wall ${wall} s, median CPU ${cpu} s over $runs runs"
  eval "${name}_wall=$wall ${name}_cpu=$cpu"
}
report tool "${tool_runs[@]}"
report python "${py_runs[@]}"
echo "speed-up: wall $(echo "scale=2; $python_wall / $tool_wall" | bc)x, CPU $(echo "scale=2; $python_cpu / $tool_cpu" | bc)x"
