#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers, each build in a folder of
# its own: the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (leaks checked too), and the loading and
# user-interface tests and the renderer (which shares rows among threads)
# under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/deps.sh"

asan="${NORV_ASAN_BUILD_DIR:-$root/build-asan}"
cmake -S "$root" -B "$asan" -DNORV_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$asan" -j "$jobs"
(cd "$asan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

tsan="${NORV_TSAN_BUILD_DIR:-$root/build-tsan}"
tsan_tests=(tst_slicedatas tst_dicom tst_slicesctrl tst_dozode tst_stress tst_renderer tst_endtoend)
cmake -S "$root" -B "$tsan" -DNORV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for t in "${tsan_tests[@]}"; do
    cmake --build "$tsan" -j "$jobs" --target "$t"
done
pattern="$(IFS='|'; echo "^(${tsan_tests[*]})\$")"
(cd "$tsan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -R "$pattern")
