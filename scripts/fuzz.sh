#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS (default 60),
# seeded from tests/fuzz/seeds, tests/fuzz/regression and the small files of
# ../shared/data. An input that crashes, hangs or runs out of memory is kept
# under build-fuzz/artifacts/ and the script fails; copy such an input into
# tests/fuzz/regression/<target>/ once the fault is mended, so that the test
# suite replays it.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     targets: slicefile dicom tiff nrrd metaimage nifti config text lut
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(slicefile dicom tiff nrrd metaimage nifti config text lut)
fi

bash "$root/scripts/deps.sh" clang libclang-rt-14-dev llvm-14

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DNORV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for t in "${targets[@]}"; do
    cmake --build "$build" -j "$(nproc)" --target "fuzz_$t"
done

data="$root/../shared/data"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/sanitizers/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen

failed=()
summary=()
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    seeds=()
    for d in "$root/tests/fuzz/seeds/$t" "$root/tests/fuzz/regression/$t"; do
        [ -d "$d" ] && seeds+=("$d")
    done
    max_len=65536
    if [ "$t" = slicefile ]; then
        max_len=262144
        extra="$build/seeds-shared"
        mkdir -p "$extra"
        if [ -d "$data" ]; then
            cp -f "$data"/broken/* "$extra"/ 2>/dev/null || true
            for f in "$data"/vhf-head-small/png/slice_00[0-2].png "$data"/vhf-head-small/range/slice_000.dat \
                     "$data"/vhf-head-small/num/slice_000.dat; do
                [ -f "$f" ] && cp -f "$f" "$extra/$(basename "$(dirname "$f")")_$(basename "$f")"
            done
        else
            echo "note: $data not found; fuzzing slicefile from the project's own seeds only"
        fi
        chmod -R u+w "$extra"
        seeds+=("$extra")
    elif [ "$t" = dicom ]; then
        max_len=131072
        extra="$build/seeds-shared-dicom"
        mkdir -p "$extra"
        for f in "$data"/vhf-head-small/dicom/slice_00[0-1].dcm; do
            [ -f "$f" ] && cp -f "$f" "$extra/"
        done
        chmod -R u+w "$extra"
        seeds+=("$extra")
    fi
    log="$build/fuzz_$t.log"
    echo "== fuzz_$t for ${seconds}s"
    set +e
    # One allocation above 1 GiB is a fault here (the largest grid a slice may
    # have is 512 MiB); the process as a whole may grow larger in long runs,
    # through libFuzzer's and AddressSanitizer's own bookkeeping.
    (cd "$build" && "./tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=1024 \
        -max_len="$max_len" -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "${seeds[@]}") >"$log" 2>&1
    status=$?
    set -e
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    summary+=("$(printf '%-10s %8ss %12s runs %8s edges  exit %s' "$t" "$seconds" "${runs:-?}" "${cov:-?}" "$status")")
    if [ "$status" -ne 0 ]; then
        failed+=("$t")
        tail -40 "$log"
    fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
    echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/)"
    exit 1
fi
