# What a test stage needs from the machine (sourced, not run). Under CI=true a stage
# that cannot run fails, naming what is missing, so CI never passes by running
# nothing; elsewhere it is skipped with one line saying so.

# Ends the stage for `what` (e.g. "tmux is missing").
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "${0##*/}: cannot run under CI: $1" >&2
    exit 1
  fi
  echo "${0##*/}: skipped: $1"
  exit 0
}

# Ends the stage unless every named tool is on PATH.
require_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is missing"
  done
}
