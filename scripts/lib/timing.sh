# Stage and test-file timings for scripts/test (sourced, not run).
#
# `timed NAME COMMAND...` runs one stage and notes its wall time and exit status;
# it returns the command's status, so the caller decides what a failure means.
# `node_test_reporters ARRAY` fills ARRAY with the --test-reporter arguments that keep
# node's usual output and also note each test file's wall time; it leaves ARRAY empty
# unless QUILLMERE_TIMING_DIR names a folder, so a stage script can use it run alone too.
# `timing_report` prints the stage table and the slowest test files.

timed() {
  local name=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  printf '%s\t%s\t%s\n' "$name" "$((SECONDS - started))" "$status" >>"$QUILLMERE_TIMING_DIR/stages.tsv"
  return "$status"
}

node_test_reporters() {
  local -n into=$1
  into=()
  [ -n "${QUILLMERE_TIMING_DIR:-}" ] || return 0
  local usual=tap
  [ -t 1 ] && usual=spec # what node picks by itself
  into=("--test-reporter=$usual" --test-reporter-destination=stdout
    "--test-reporter=$quillmere_root/tests/support/file-durations.js"
    "--test-reporter-destination=$(mktemp "$QUILLMERE_TIMING_DIR/node-XXXXXX.tsv")")
}

# The JUnit file CTest writes for one test tree (ctest --output-junit), inside the timing folder.
ctest_junit() {
  echo "$QUILLMERE_TIMING_DIR/ctest-$1.xml"
}

timing_report() {
  node "$quillmere_root/scripts/lib/timing-report.js" "$QUILLMERE_TIMING_DIR"
}
