#!/usr/bin/env bash
# Builds the test suite with AddressSanitizer + UndefinedBehaviorSanitizer and runs all of
# it but the crash sweeps, then builds it with ThreadSanitizer and runs the tests that use threads (workers,
# engine state polling, map drawing through the synchronizer, stop and pause from another
# thread). Fails on any failed test or any sanitizer report.
#
#   SANITIZE_BUILD_PREFIX=build-san  (folders <prefix>-asan and <prefix>-tsan)
#   SANITIZE_ONLY=asan|tsan          run one half only
#   TSAN_TESTS='regex'               ctest -R filter for the thread half
#   TSAN_EXCLUDE='regex'             ctest -E filter for it (default: the single-threaded
#                                    stop-at-every-write tests, which fork and run under ASan,
#                                    and the window tests whose threads meet only inside Qt's
#                                    own pools and blocking calls: Qt is not built for the
#                                    thread checker, so it cannot see that hand-over and
#                                    reports every one of them)
set -euo pipefail
cd "$(dirname "$0")/.."
PREFIX=${SANITIZE_BUILD_PREFIX:-build-san}
ONLY=${SANITIZE_ONLY:-}
TSAN_FILTER=${TSAN_TESTS:-[Ww]orker|[Mm]ft[Ss]can|NtfsAnalysis|[Tt]hread|[Mm]ap|[Ee]ngine_?[Ee]2[Ee]|[Ss]ynchroni|[Pp]ause|[Ss]top|BlockDeviceWrite}
TSAN_EXCLUDE=${TSAN_EXCLUDE:-Fat32Fault|NtfsMoveFaults|ReportWindow\\.|Widgets\\.}
JOBS=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

status=0
# Common flags: keep asserts (no NDEBUG), frame pointers for readable reports.
source scripts/ccache-env.sh
configure() { # dir sanitizers
    cmake -S . -B "$1" "${CCACHE_ARGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
        -DTIDEWELL_SANITIZE="$2" -DTIDEWELL_BUILD_BENCH=OFF >/dev/null
}
# Runs ctest and also fails when a report was printed by a test that still passed.
run_ctest() { # dir log [ctest args...]
    local dir=$1 log=$2
    shift 2
    local rc=0
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 1200 "$@" >"$log" 2>&1 || rc=$?
    tail -n 15 "$log"
    if grep -qE 'runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer' "$log"; then
        echo "sanitizer reports in $log:"
        grep -nE 'runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer' "$log" | head -20
        rc=1
    fi
    return $rc
}

if [ -z "$ONLY" ] || [ "$ONLY" = asan ]; then
    # The crash sweeps stop the command-line tool with a preloaded write counter and judge
    # the volume it leaves; they run in the plain suite, where their twenty minutes are
    # spent once. Everything else runs here.
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite but the crash sweeps"
    configure "$PREFIX-asan" address,undefined
    cmake --build "$PREFIX-asan" -j"$JOBS"
    # The tests' own child processes inherit these; leaks are checked at every exit.
    # firstrun's stop of a running pass times a SIGTERM into the pass; under the sanitizer the
    # pass runs at another speed, so that one test runs in the plain suite only.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan-suppressions.txt \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_ctest "$PREFIX-asan" "$PREFIX-asan/sanitize.log" -LE crash -E 'FirstrunProgram.CheckStopsADefragmentingCliCleanly' || status=1
fi

if [ -z "$ONLY" ] || [ "$ONLY" = tsan ]; then
    echo "== ThreadSanitizer: tests matching '$TSAN_FILTER'"
    configure "$PREFIX-tsan" thread
    cmake --build "$PREFIX-tsan" -j"$JOBS"
    count=$(ctest --test-dir "$PREFIX-tsan" -N -R "$TSAN_FILTER" -E "$TSAN_EXCLUDE" | awk '/Total Tests:/ {print $3}')
    echo "thread tests selected: ${count:-0}"
    if [ "${count:-0}" -eq 0 ]; then
        echo "no test matches '$TSAN_FILTER'"
        status=1
    else
        TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1:history_size=4 \
            run_ctest "$PREFIX-tsan" "$PREFIX-tsan/sanitize.log" -R "$TSAN_FILTER" -E "$TSAN_EXCLUDE" || status=1
    fi
fi

if [ $status -ne 0 ]; then
    echo "sanitizer run: FAILED"
    exit 1
fi
echo "sanitizer run: clean"
