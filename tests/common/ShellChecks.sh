# What the shell tests share (sourced): fail counts a failure and says why, $tmp is a fresh folder
# of the test's own that goes when it ends, and finish ends it: 1 when anything failed, else 0.
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
finish() {
  [ $failures -eq 0 ] || exit 1
  echo "passed"
  exit 0
}
