#!/usr/bin/env bash
# Compares the benchmark programs of two builds (two checkouts built alike): each program runs
# alternately from the old build and the new one, pinned to one processor, and the table gives per
# benchmark the median wall and processor time of each and the ratio new / old, and the same for the
# timing counters a benchmark reports of its own work (*_ms, *_s; a peer's are left out). Alternating runs
# spread a busy machine's noise over both builds alike.
#
#   bench/compare_builds.sh [-n runs] [-c cpu] [-f regex] [-i regex] OLD_BUILD NEW_BUILD PROGRAM...
#
# OLD_BUILD, NEW_BUILD: build folders (e.g. ../base/build/default build/default); PROGRAM: benchmark
# program names (bench_gif ...). -n: runs of each side (default 5; 0 with -i counts only). -f: a Perl
# regex the benchmarks' names match (default: every benchmark not named after a peer program:
# BM_GifsicleO2 goes, BM_SaveBesideGifsicle stays). -i: also count the instructions one run of each
# benchmark the regex picks (of those -f picks) takes, under callgrind: slow, but exact on a busy machine
# or where the processor's counters are not reachable. A child process (a peer program) is not counted.
set -euo pipefail
runs=5 cpu=7 filter='^BM_(?!(Gifsicle|Convert|ImageMagick|Magick|Mogrify|Vips))' instr=
while getopts "n:c:f:i:" opt; do
    case $opt in
        n) runs=$OPTARG ;;
        c) cpu=$OPTARG ;;
        f) filter=$OPTARG ;;
        i) instr=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || { sed -n '2,15p' "$0"; exit 2; }
old=$1 new=$2
shift 2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for prog in "$@"; do
    for side in old new; do
        dir=${!side}
        [ -x "$dir/bin/$prog" ] || { echo "missing: $dir/bin/$prog" >&2; exit 1; }
    done
    # The benchmarks the filter picks (a negative look-ahead is not in the library's regex, so filter here).
    mapfile -t names < <("$new/bin/$prog" --benchmark_list_tests | grep -P -- "$filter" || true)
    [ ${#names[@]} -gt 0 ] || continue
    pick="^($(printf '%s\n' "${names[@]}" | sed 's/[][\\.*^$+?(){}|]/\\&/g' | paste -sd'|'))\$"
    for ((r = 0; r < runs; ++r)); do
        for side in old new; do
            dir=${!side}
            taskset -c "$cpu" "$dir/bin/$prog" --benchmark_filter="$pick" --benchmark_format=json \
                >"$out/$prog.$side.$r.json" 2>"$out/$prog.$side.$r.err" ||
                echo "$prog ($side, run $r) failed: $(tail -n 1 "$out/$prog.$side.$r.err")" >&2
        done
    done
    mapfile -t counted < <([ -n "$instr" ] && printf '%s\n' "${names[@]}" | grep -P -- "$instr" || true)
    if [ ${#counted[@]} -gt 0 ]; then
        # valgrind reads no split debug information: it runs a copy without any (the symbols stay).
        for side in old new; do
            dir=${!side}
            objcopy --strip-debug "$dir/bin/$prog" "$dir/bin/.$prog.cg"
        done
        for name in "${counted[@]}"; do
            # Counted for one run of the benchmark and for two: the difference is one run, every thread
            # of it, without start-up or what the program prepares once.
            for side in old new; do
                dir=${!side}
                irs=()
                for reps in 1 2; do
                    taskset -c "$cpu" valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
                        "$dir/bin/.$prog.cg" \
                        --benchmark_filter="^$(sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$name")\$" \
                        --benchmark_min_time=0 --benchmark_repetitions=$reps >/dev/null 2>"$out/cg.err" || true
                    irs+=("$(awk '/^summary:/ {print $2}' "$out/cg" 2>/dev/null || echo 0)")
                    rm -f "$out/cg"
                done
                printf '%s\t%s\t%s\t%s\n' "$prog" "$name" "$side" "$((irs[1] - irs[0]))" >>"$out/instructions.tsv"
            done
        done
        for side in old new; do
            dir=${!side}
            rm -f "$dir/bin/.$prog.cg"
        done
    fi
done

python3 - "$out" <<'PY'
import glob, json, os, re, statistics, sys
out = sys.argv[1]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
peer = re.compile(r"^(gifsicle|convert|mogrify|magick|vips|peer)", re.I)
times = {}  # (program, benchmark, measure) -> {"old": [...], "new": [...]}
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    prog, side, _, _ = os.path.basename(path).rsplit(".", 3)
    try:
        data = json.load(open(path))
    except ValueError:
        continue
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        key = (prog, b["name"])
        times.setdefault(key + ("wall ms",), {}).setdefault(side, []).append(
            b["real_time"] * scale[b.get("time_unit", "ns")])
        times.setdefault(key + ("cpu ms",), {}).setdefault(side, []).append(
            b["cpu_time"] * scale[b.get("time_unit", "ns")])
        for k, v in b.items():
            if isinstance(v, (int, float)) and not peer.match(k) and re.search(r"_(ms|s)$", k):
                times.setdefault(key + (k,), {}).setdefault(side, []).append(v)
instr = {}
tsv = os.path.join(out, "instructions.tsv")
if os.path.exists(tsv):
    for line in open(tsv):
        prog, name, side, ir = line.rstrip("\n").split("\t")
        instr.setdefault((prog, name), {})[side] = int(ir)
print(f"{'program':<20} {'benchmark':<50} {'measure':<12} {'old':>10} {'new':>10} {'ratio':>6} {'instr':>6}")
rows = [(key, sides) for key, sides in times.items() if "old" in sides and "new" in sides]
for (prog, name), ir in instr.items():
    if not any(k[:2] == (prog, name) for k, _ in rows):
        rows.append(((prog, name, "instructions"), {}))
for (prog, name, measure), sides in rows:
    o = statistics.median(sides["old"]) if sides else float("nan")
    n = statistics.median(sides["new"]) if sides else float("nan")
    ratio = f"{n / o:6.2f}" if sides and o > 0 else "     -"
    ir = instr.get((prog, name), {})
    shown = measure in ("wall ms", "instructions")
    iratio = f"{ir['new'] / ir['old']:6.3f}" if shown and ir.get("old", 0) > 0 and ir.get("new", 0) > 0 else ""
    print(f"{prog:<20} {name[:50]:<50} {measure:<12} {o:10.3f} {n:10.3f} {ratio} {iratio:>6}")
PY
