#!/usr/bin/env bash
# tools/test started through sudo hands build/ back to the user who started it, whether its
# tests pass, fail or its configuration does not build; tools/run as that user then builds, and
# in a build/ it cannot write it says so in one line with the command that mends it.
# Both scripts run unchanged in a tree of their own whose project is trivial: a stand-in
# tools/setup, no loop devices (a losetup that fails), one test whose outcome each case picks,
# and a "program" that says who ran it.
#   build_tree_test.sh SOURCE_DIR        exit 0 passed, 1 failed, 77 skipped (needs root)
set -uo pipefail
src=$1
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: tools/test through sudo and tools/run as another user need root"
  exit 77
fi
user=65534 group=65534
# shellcheck source=../common/ShellChecks.sh
source "$src/tests/common/ShellChecks.sh"

chmod 0755 "$tmp"
tree=$tmp/tree
mkdir -p "$tree/tools" "$tree/tests" "$tmp/bin"
cp "$src/tools/test" "$src/tools/run" "$tree/tools/"
cp -r "$src/tests/fixtures" "$tree/tests/"
printf '#!/bin/sh\nexit 0\n' > "$tree/tools/setup"
printf '#!/bin/sh\necho "losetup: cannot find an unused loop device" >&2\nexit 1\n' > "$tmp/bin/losetup"
chmod 0755 "$tmp/bin/losetup"
chmod -R a+rX "$tree"

# The trivial project: its one test ends as OUTCOME says (true or false).
project() {
  cat > "$tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Trivial NONE)
$2
enable_testing()
add_test(NAME outcome COMMAND \${CMAKE_COMMAND} -E $1)
file(WRITE \${CMAKE_BINARY_DIR}/ui/kivplayer "#!/bin/sh\necho ran as \$(id -u)\n")
file(CHMOD \${CMAKE_BINARY_DIR}/ui/kivplayer PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(kivplayer)
CMAKE
}

# What of build/ is not the calling user's (up to three names).
not_handed_back() { find "$tree/build" \( ! -uid $user -o ! -gid $group \) -print | head -3; }

as_sudo() { env SUDO_UID=$user SUDO_GID=$group SUDO_USER=nobody PATH="$tmp/bin:$PATH" "$@"; }
as_user() {
  setpriv --reuid=$user --regid=$group --clear-groups env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp" "$@"
}

cases=(
  "true||0|the tests pass"
  "false||1|a test fails"
  "true|message(FATAL_ERROR broken)|1|the configuration does not build"
)
for c in "${cases[@]}"; do
  IFS='|' read -r outcome extra expected what <<< "$c"
  rm -rf "$tree/build"
  project "$outcome" "$extra"
  as_sudo bash "$tree/tools/test" plain > "$tmp/test.log" 2>&1
  status=$?
  [ $status -eq "$expected" ] || { fail "$what: tools/test ended with $status, not $expected"; tail -20 "$tmp/test.log"; }
  [ -d "$tree/build" ] || fail "$what: no build/"
  left=$(not_handed_back)
  [ -z "$left" ] || fail "$what: not handed back to the user: $left"
done

# tools/run as that user after the hand-back: it builds and starts the program.
project true ""
out=$(as_user bash "$tree/tools/run" 2>&1)
[ "$(printf '%s\n' "$out" | tail -1)" = "ran as $user" ] || fail "tools/run after the hand-back: $out"

# A build/ left to root (tools/test without sudo): one line that names the mending command.
rm -rf "$tree/build"
env PATH="$tmp/bin:$PATH" bash "$tree/tools/test" plain > "$tmp/test.log" 2>&1
[ "$(stat -c %u "$tree/build")" = 0 ] || fail "tools/test as root alone gave build/ away"
out=$(as_user bash "$tree/tools/run" 2>&1)
status=$?
[ $status -ne 0 ] || fail "tools/run in a build/ it cannot write did not stop"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "tools/run said more than one line: $out"
case "$out" in
  *"sudo chown -R nobody:nogroup $tree/build"*) ;;
  *) fail "tools/run did not name the mending command: $out" ;;
esac
# The command it names mends it.
chown -R nobody:nogroup "$tree/build"
out=$(as_user bash "$tree/tools/run" 2>&1)
[ "$(printf '%s\n' "$out" | tail -1)" = "ran as $user" ] || fail "tools/run after the mending command: $out"

finish
