#!/usr/bin/env bash
# Fuzzes the release check's readers (the manifest, minisign's key and signature files) with
# libFuzzer under AddressSanitizer and UBSan, from seeds that Debian's minisign makes, and prints
# what it did and found:
#   bench/fuzz/fuzz-release.sh [SECONDS] [JOBS]     (default 300 seconds, 1 job)
# A benchmark, not a test: it runs in neither CI nor test.sh. Its corpus stays in build/fuzz, so a
# later run goes on from where this one stopped; findings land in build/fuzz/findings.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-300}
jobs=${2:-1}
source "$top/scripts/ensure-packages.sh"
ensure_packages clang libclang-rt-14-dev minisign
build=$top/build/fuzz
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVEX_BUILD_FUZZ=ON -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_WINDOW=OFF -DHALVEX_BUILD_E2E=OFF \
  -DHALVEX_SANITIZE=address -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target release_fuzz --parallel 6 >/dev/null

# Seeds as a release maker makes them: a manifest, a key, and the manifest's signature in both forms.
seeds=$build/seeds
rm -rf "$seeds" && mkdir -p "$seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
cat >"$work/release.json" <<'JSON'
{"schema": 1, "product": "halvex", "version": "2.4.1",
 "images": {"main": {"file": "main.bin", "bytes": 61050, "sha256": "5a3c0e5ee1b8f2d5c0a33f3a4d36d1b0e4b5f4e5f2b8d0e6a1c2e3f4a5b6c7d8"},
            "ui":   {"file": "ui.bin",   "bytes": 40960, "sha256": "0B9F00E5EE1B8F2D5C0A33F3A4D36D1B0E4B5F4E5F2B8D0E6A1C2E3F4A5B6C7D"},
            "voice": {"file": "voice.bin", "bytes": 4070, "sha256": "7d9f00e5ee1b8f2d5c0a33f3a4d36d1b0e4b5f4e5f2b8d0e6a1c2e3f4a5b6c7d", "later": [1]}},
 "notes": {"built_by": "release job"}}
JSON
minisign -S -s "$work/release.key" -m "$work/release.json" -t "halvex 2.4.1" >/dev/null
cp "$work/release.json.minisig" "$seeds/prehashed.minisig"
minisign -S -l -s "$work/release.key" -m "$work/release.json" -t "halvex 2.4.1" >/dev/null
cp "$work/release.json.minisig" "$seeds/legacy.minisig"
cp "$work/release.json" "$seeds/release.json"
cp "$work/release.pub" "$seeds/release.pub"
sed 's/$/\r/' "$work/release.pub" >"$seeds/crlf.pub"

corpus=$build/corpus
findings=$build/findings
mkdir -p "$corpus" "$findings"
rm -f "$findings"/fuzz-*.log
log=$build/fuzz.log
echo "== fuzzing the release check's readers for $seconds s ($jobs job(s)), corpus $corpus"
set +e
(cd "$findings" && "$build/bench/fuzz/release_fuzz" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -dict="$top/bench/fuzz/release.dict" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$corpus" "$seeds" >"$log" 2>&1)
status=$?
set -e
# With several jobs each worker keeps a log of its own, which the main log also repeats.
logs=("$log")
[[ $jobs -gt 1 ]] && logs=("$findings"/fuzz-*.log)
runs=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "${logs[@]}" | awk '{s += $2} END {print s + 0}')
speed=$(grep -ho 'stat::average_exec_per_sec: *[0-9]*' "${logs[@]}" | awk '{s += $2} END {print s + 0}')
coverage=$(grep -ho 'cov: [0-9]*' "${logs[@]}" | awk '$2 > m {m = $2} END {print m + 0}')
features=$(grep -ho 'ft: [0-9]*' "${logs[@]}" | awk '$2 > m {m = $2} END {print m + 0}')
kept=$(grep -ho 'corp: [0-9]*' "${logs[@]}" | awk '$2 > m {m = $2} END {print m + 0}')
crashes=$(find "$findings" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
echo "inputs run:        $runs"
echo "inputs per second: $speed"
echo "edges covered:     $coverage (features $features)"
echo "corpus:            $kept inputs kept by a job ($(find "$corpus" -type f | wc -l) files in $corpus)"
echo "findings:          $crashes in $findings (libFuzzer exit $status; log $log)"
[[ $crashes -eq 0 && $status -eq 0 ]]
