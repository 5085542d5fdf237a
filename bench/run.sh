#!/usr/bin/env bash
# Installs what the benchmarks need when something is missing (apt-get; the [demo] and [bench]
# groups of tools/packages.txt), builds the project in Release into build-bench/, runs the C++
# benchmark programs and the Python benchmark, and prints one table with the goals, then the
# summary table that opens bench/README.md (markdown); the last line is the same figures as one
# JSON object. Benchmarks measure and assert nothing; they are not part of the tests.
#
#   bash bench/run.sh                     # full run (about two minutes, plus the first build)
#   QIV_BENCH_QUICK=1 bash bench/run.sh   # short loops and a 200-item queue, for a smoke test
#   QIV_BENCH_PYTHON=/path/to/python3 bash bench/run.sh   # the Python benchmark on another CPython
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_packages.sh demo bench

BUILD=build-bench
RESULTS="$BUILD/bench-results"

quick="${QIV_BENCH_QUICK:-0}"
if [[ "$quick" == 1 ]]; then
  # One repetition has no median, so the quick mode judges no C++ goal; it says so.
  CPP_MIN_TIME=0.05; CPP_REPS=1; PY_ARGS=(--target 0.02 --repeat 3 --queue-sizes 200)
else
  CPP_MIN_TIME=0.2; CPP_REPS=5; PY_ARGS=(--target 0.1 --repeat 5 --queue-sizes 1000,10000)
fi
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

mkdir -p "$BUILD"
echo "building into $BUILD/ (Release) ..." >&2
# The test suites are left out: the benchmarks do not need them, nor GoogleTest.
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQIV_BUILD_BENCH=ON \
         -DQIV_BUILD_TESTS=OFF &&
       ninja -C "$BUILD" -j3; } >"$BUILD/bench-build.log" 2>&1; then
  tail -40 "$BUILD/bench-build.log" >&2
  echo "build failed; full log in $BUILD/bench-build.log" >&2
  exit 1
fi
# The same test as bench/CMakeLists.txt's: without libsodium its benchmarks are not compiled.
sodium=absent
pkg-config --exists libsodium 2>/dev/null && sodium=linked

rm -rf "$RESULTS"
mkdir -p "$RESULTS"
for program in "$BUILD"/bench/bench_*; do
  [[ -x "$program" && -f "$program" ]] || continue
  name="$(basename "$program")"
  echo "running $name ..." >&2
  # A program that stops (a reader refusing its fixture, say) is reported; the rest still run.
  # Repetitions are interleaved and the report keeps the fastest of each, which damps the
  # load of other work on a shared machine.
  if ! "$program" --benchmark_min_time="$CPP_MIN_TIME" --benchmark_repetitions="$CPP_REPS" \
        --benchmark_enable_random_interleaving=true --benchmark_out="$RESULTS/$name.json" \
        --benchmark_out_format=json >"$RESULTS/$name.txt" 2>&1; then
    echo "$name exited with status $?: $(tail -1 "$RESULTS/$name.txt")" >"$RESULTS/$name.failed"
  fi
done

# The Python peers (pydantic 2, orjson, cryptography) come with pyenv's CPython 3.11.7 on this
# kind of machine; Debian's python3 has only cryptography (python3-cryptography, [bench]).
PY="${QIV_BENCH_PYTHON:-}"
if [[ -z "$PY" ]]; then
  PY=/usr/bin/python3
  pyenv_root="$( (pyenv root) 2>/dev/null || echo "$HOME/.pyenv")"
  [[ -x "$pyenv_root/versions/3.11.7/bin/python3" ]] && PY="$pyenv_root/versions/3.11.7/bin/python3"
fi
echo "running py_bench.py on $PY; its peers:" >&2
"$PY" bench/py_bench.py --peers >&2
"$PY" bench/py_bench.py --module-dir "$BUILD/python" --work-dir "$BUILD" \
  --out "$RESULTS/python.json" "${PY_ARGS[@]}" 2>"$RESULTS/python.log" ||
  echo "py_bench.py failed: $(tail -1 "$RESULTS/python.log")" >&2

"$PY" bench/report.py record-run "$RESULTS/run.json" "$quick" "$sodium" \
  "$(c++ --version | head -1)" "$(git describe --always --dirty 2>/dev/null || echo unknown)" \
  "$load_before"
"$PY" bench/report.py --results "$RESULTS"
# Each run is kept, so that the spread of several can be printed (bench/README.md):
#   python3 bench/report.py --spread build-bench/bench-runs/*
runs="$BUILD/bench-runs"
mkdir -p "$runs"
cp -r "$RESULTS" "$runs/$(date -u +%Y%m%dT%H%M%SZ)$([[ "$quick" == 1 ]] && echo -quick)"
