#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers, each build in a folder of
# its own: the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (leaks checked too), and the loading and
# user-interface tests and the renderer (which shares rows among threads)
# under ThreadSanitizer (with the full-depth tests: float classes are made
# on every core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/deps.sh" ffmpeg

# The random user runs for a while in each build with a seed of its own,
# printed so that a failure can be replayed (NORV_MONKEY_SEED sets it); an
# action may take longer there (--bound) than its 30 s in a plain build.
seed="${NORV_MONKEY_SEED:-$(date +%s)}"
monkey_seconds="${NORV_MONKEY_SECONDS:-60}"
echo "random user: --seed $seed for ${monkey_seconds}s in each sanitizer build"

asan="${NORV_ASAN_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$asan" -DNORV_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$asan" -j "$jobs"
(cd "$asan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
(cd "$asan" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ./tests/tst_monkey --seed "$seed" --seconds "$monkey_seconds" --bound 120 -maxwarnings 0 | grep -v '^QDEBUG' | tail -n 40)

tsan="${NORV_TSAN_BUILD_DIR:-$root/build-tsan}"
tsan_tests=(tst_slicedatas tst_fulldepth tst_volumes tst_reduce tst_dicom tst_slicesctrl tst_dozode tst_stress tst_renderer tst_skipping tst_projections tst_picturedrawer tst_endtoend tst_monkey)
cmake -S "$root" -B "$tsan" -DNORV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for t in "${tsan_tests[@]}"; do
    cmake --build "$tsan" -j "$jobs" --target "$t"
done
pattern="$(IFS='|'; echo "^(${tsan_tests[*]})\$")"
(cd "$tsan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -R "$pattern")
(cd "$tsan" && QT_QPA_PLATFORM=offscreen \
    TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1 halt_on_error=1" \
    ./tests/tst_monkey --seed "$seed" --seconds "$monkey_seconds" --bound 300 -maxwarnings 0 | grep -v '^QDEBUG' | tail -n 40)
