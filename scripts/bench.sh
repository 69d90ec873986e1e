#!/usr/bin/env bash
# Builds and runs the benchmarks and prints one table: the store writer's import of
# N certificates against the bare sequence of store calls (host build on the
# simulated machine, tracing off and at level 16; Windows build under Wine against
# crypt32's registry stores), the cost of a method scope, and the installer's
# start-up under Wine. Figures are medians of interleaved rounds.
#
#   scripts/bench.sh           # N = 10, 100, 1000; 5 rounds
#   scripts/bench.sh --quick   # a smoke run: N = 10, 100; 1 round
#
# Not part of scripts/test.sh: benchmarks are measurements, not tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
[ "${1:-}" = "--quick" ] && quick=1
# Under Wine every add into a registry store costs more the more certificates the
# store holds (a round of 100 took minutes here): the Wine run takes 10 and 30.
if [ $quick = 1 ]; then
  counts="10 100"; wine_counts="10"; rounds=1; min_time=0.05; start_rounds=1
else
  counts="10 100 1000"; wine_counts="10 30"; rounds=5; min_time=0.5; start_rounds=5
fi
out=$root/build/bench
mkdir -p "$out"
log=$out/bench.log
: >"$log"

echo "building (host, windows) ..." >&2
cmake --preset host >>"$log" 2>&1
cmake --build --preset host -j2 --target import_bench trace_bench >>"$log" 2>&1
cmake --preset windows >>"$log" 2>&1
cmake --build --preset windows -j2 --target import_bench_win package_folder e2e_answer_box >>"$log" 2>&1

filter="^BM_(Bare|Ours|OursTraced16)/($(echo $counts | tr ' ' '|'))\$"
# The simulated machine on disk (where the host store's fsync per file dominates)
# and on a RAM disk (where the CPU cost of each side shows).
# On the RAM disk once more with the card base component installed: its libraries are
# then loaded once, where without it the store writer looks for them per certificate.
for where in disk ram ram+card; do
  machine_in=$out/machines
  [ $where != disk ] && machine_in=/dev/shm
  component=()
  [ $where = ram+card ] && component=(--card-component)
  [ -d "$machine_in" ] || { mkdir -p "$machine_in" 2>/dev/null || continue; }
  echo "host import benchmark, machine on $where ..." >&2
  build/host/bench/import_bench --machine-in="$machine_in" "${component[@]}" --benchmark_filter="$filter" \
    --benchmark_repetitions=$rounds --benchmark_enable_random_interleaving=true --benchmark_min_time=$min_time \
    --benchmark_format=json >"$out/import_host_$where.json" 2>>"$log"
done

echo "method scope benchmark ..." >&2
build/host/bench/trace_bench --benchmark_filter='^BM_MethodTrace_(NoLibrary|Off|ErrorsOnlyLibrary|DefaultLevelsInstalledLibrary)$' \
  --benchmark_repetitions=$rounds --benchmark_enable_random_interleaving=true --benchmark_min_time=$min_time \
  --benchmark_format=json >"$out/scopes.json" 2>>"$log"

echo "Windows import benchmark under Wine ..." >&2
# A fresh prefix: its machine Root store holds nothing of earlier runs.
export WINEPREFIX=$root/build/windows/bench-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineboot -i >>"$log" 2>&1
certs_win="Z:$(echo "$root/build/host/bench/certs" | tr / '\\')"
# shellcheck disable=SC2086
wine "$root/build/windows/bench/import_bench_win.exe" "$certs_win" $rounds $wine_counts 2>>"$log" | tr -d '\r' >"$out/import_wine.txt"
wineserver -k || true
rm -rf "$WINEPREFIX"

echo "start-up under Wine ..." >&2
/usr/bin/python3 scripts/bench_startup.py --build-dir build/windows --rounds $start_rounds >"$out/startup.txt" 2>>"$log"

/usr/bin/python3 - "$out" <<'PY'
import json, re, statistics, sys
from pathlib import Path
out = Path(sys.argv[1])

def medians(file, key="real_time"):
    """name -> median time of one iteration (wall clock, or CPU), in ns."""
    data = json.loads((out / file).read_text())
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        runs.setdefault(b["run_name"], []).append(b[key] * scale[b["time_unit"]])
    return {k: statistics.median(v) for k, v in runs.items()}, {k: len(v) for k, v in runs.items()}

print("Import of N certificates into the machine Root store (replacing): µs per certificate (wall clock),")
print("ratios to the bare sequence by wall clock and, as the machine may be shared, by CPU time; medians")
print(f"{'build':<14} {'N':>5} {'bare':>9} {'ours':>9} {'ratio':>6} {'traced16':>9} {'traced ratio':>12} "
      f"{'cpu ratio':>9} {'cpu traced':>10} {'rounds':>6}")
for where in ("disk", "ram", "ram+card"):
    if not (out / f"import_host_{where}.json").exists():
        continue
    host, rounds = medians(f"import_host_{where}.json")
    cpu, _ = medians(f"import_host_{where}.json", "cpu_time")
    for n in sorted({int(k.split('/')[1]) for k in host}):
        names = [f"{b}/{n}" for b in ("BM_Bare", "BM_Ours", "BM_OursTraced16")]
        if any(k not in host for k in names):
            continue
        bare, ours, traced = (host[k] for k in names)
        cbare, cours, ctraced = (cpu[k] for k in names)
        print(f"{'host/' + where:<14} {n:>5} {bare/n/1e3:>9.1f} {ours/n/1e3:>9.1f} {ours/bare:>6.2f} "
              f"{traced/n/1e3:>9.1f} {traced/bare:>12.2f} {cours/cbare:>9.2f} {ctraced/cbare:>10.2f} "
              f"{rounds[names[1]]:>6}")
for line in (out / "import_wine.txt").read_text().splitlines():
    f = dict(kv.split("=") for kv in line.split())
    n, bare, ours = int(f["N"]), float(f["bare_us"]), float(f["ours_us"])
    print(f"{'wine':<14} {n:>5} {bare:>9.1f} {ours:>9.1f} {ours/bare:>6.2f} {'-':>9} {'-':>12} {'-':>9} {'-':>10} "
          f"{f['rounds']:>6}   (bare with the forced commit: {float(f['bare_commit_us']):.1f})")
scopes, _ = medians("scopes.json", "cpu_time")  # the machine is shared: CPU time of the code
name = {"BM_MethodTrace_NoLibrary": "off, no trace library", "BM_MethodTrace_Off": "off, library says no",
        "BM_MethodTrace_ErrorsOnlyLibrary": "default levels (double)",
        "BM_MethodTrace_DefaultLevelsInstalledLibrary": "default levels (installed library)"}
print("Method scope at level 8, ns of CPU time (targets: off <= 5, default levels <= 50)")
for k, label in name.items():
    if k in scopes:
        print(f"  {label:<36} {scopes[k]:>7.1f}")
f = dict(kv.split("=") for kv in (out / "startup.txt").read_text().split())
print(f"Start-up under Wine (demo package, elevated, ms, median of {f['rounds']}): question box {f['question_ms']}, "
      f"closing box {f['closing_ms']}, exit {f['exit_ms']}")
PY
