#!/usr/bin/env bash
# The program as `cmake --install` puts it on a machine, staged under DESTDIR with prefix /usr.
#   install_test.sh entry BUILD_DIR
#     the desktop entry passes desktop-file-validate and names the program and its icon; the
#     icon files are PNG files, whole, of the sizes desktops look for.
#   install_test.sh program BUILD_DIR PROBE_PLUGIN
#     the staged tree is root's; the staged program, started as an ordinary user from another
#     folder, starts without message 310, writes its settings file in the user's configuration
#     folder with the user's umask and reads it back on the next start (the language stays); the
#     same program copied alone into a root-owned folder still shows message 310. The probe
#     plugin (tests/ui/install) reports the program's boxes and main window and answers them.
# Exit 0 passed, 1 failed, 77 skipped (the program part needs root, to stage as root and run as
# another user).
set -uo pipefail
mode=$1 build=$2 probe=${3:-}

# shellcheck source=../common/ShellChecks.sh
source "$(dirname "$0")/../common/ShellChecks.sh"

stage=$tmp/stage

if [ "$mode" = program ] && [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: staging the program as root and starting it as another user needs root"
  exit 77
fi

if ! DESTDIR=$stage cmake --install "$build" --prefix /usr > "$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAILED: cmake --install"
  exit 1
fi
program=$stage/usr/bin/kivplayer
[ -x "$program" ] || fail "no program at usr/bin/kivplayer"

if [ "$mode" = entry ]; then
  entry=$stage/usr/share/applications/KivPlayer.desktop
  if [ ! -f "$entry" ]; then
    fail "no desktop entry at usr/share/applications/KivPlayer.desktop"
  else
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
    for line in "Type=Application" "Name=KivPlayer" "Exec=kivplayer" "Icon=kivplayer" \
                "Categories=AudioVideo;Video;Player;"; do
      grep -qxF "$line" "$entry" || fail "the entry lacks the line $line"
    done
    grep -q '^Comment=.' "$entry" || fail "the entry has no Comment"
  fi
  # Each icon: the PNG signature, every chunk's CRC, an IHDR of the named size first, image
  # data that inflates to whole rows, IEND last.
  python3 - "$stage/usr/share/icons/hicolor" <<'EOF' || fail "the icons"
import os, struct, sys, zlib
ok = True
for n in (16, 32, 48, 64, 128, 256):
    path = os.path.join(sys.argv[1], "%dx%d" % (n, n), "apps", "kivplayer.png")
    def bad(why):
        global ok
        ok = False
        print("%s: %s" % (path, why))
    try:
        data = open(path, "rb").read()
    except OSError as e:
        bad(e.strerror)
        continue
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        bad("no PNG signature")
        continue
    pos, chunks, idat = 8, [], b""
    while pos + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if len(body) != length or zlib.crc32(kind + body) != crc:
            bad("chunk %r is cut or its CRC is wrong" % kind)
            break
        chunks.append((kind, body))
        idat += body if kind == b"IDAT" else b""
        pos += 12 + length
    else:
        if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
            bad("IHDR is not first or IEND not last")
            continue
        w, h, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
        if (w, h) != (n, n):
            bad("%d x %d instead of %d x %d" % (w, h, n, n))
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour, 0)
        if len(zlib.decompress(idat)) != h * (1 + (w * channels * depth + 7) // 8):
            bad("the image data does not fill its rows")
sys.exit(0 if ok else 1)
EOF
  finish
fi

# --- the program, as an ordinary user ---------------------------------------------------------
nobody=65534
chown -R 0:0 "$stage"
chmod -R u+rwX,go+rX,go-w "$stage"
chmod 0755 "$tmp"
mkdir -p "$tmp/plugins/generic"
cp "$probe" "$tmp/plugins/generic/"
chmod -R a+rX "$tmp/plugins"
# Leaks that the program's sanitizer must not report (as the tests' own suppressions).
printf 'leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n' > "$tmp/lsan.supp"
chmod 0644 "$tmp/lsan.supp"

# Starts a program as the user, from the root folder, with that user's home and umask 027 and no
# disk service on the bus; its output goes to $tmp/run.log and its exit status is returned.
run_as_user() {
  local exe=$1 language=$2 home=$3
  setpriv --reuid=$nobody --regid=$nobody --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" LANG="$language" TZ=UTC \
      QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy \
      QT_PLUGIN_PATH="$tmp/plugins" QT_QPA_GENERIC_PLUGINS=kivprobe \
      DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/no-bus" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" LSAN_OPTIONS="suppressions=$tmp/lsan.supp" \
      sh -c 'umask 027; cd /; exec timeout 300 "$0"' "$exe" > "$tmp/run.log" 2>&1
}

# A home that only the user owns, with no configuration folder in it yet.
make_home() {
  mkdir -p "$1"
  chown $nobody:$nobody "$1"
  chmod 0700 "$1"
}

# What the probe reported: its lines only.
probed() { grep '^kivprobe: ' "$tmp/run.log"; }
# Starts the program (run_as_user) and shows what the probe reported.
start() {
  echo "== $1"
  shift
  run_as_user "$@"
  local status=$?
  probed | sed 's/^/   /'
  return $status
}
show_run() {
  echo "--- what the program wrote:"
  tail -40 "$tmp/run.log"
}

home=$tmp/home
make_home "$home"
settings=$home/config/KivPlayer/Default_Folder.ini
german_heading="Auflösung"   # the list's "Resolution" heading in German

# 1. The first start, in German: no message, the main window, the settings file in the user's
#    configuration folder, private folder, the umask's mode, the language written at exit.
start "first start, in German" "$program" de_DE.UTF-8 "$home"
status=$?
[ $status -eq 0 ] || { fail "the installed program ended with status $status"; show_run; }
if probed | grep -q '^kivprobe: box: '; then
  fail "the installed program showed a message: $(probed | grep '^kivprobe: box: ' | head -3)"
fi
probed | grep '^kivprobe: main window: ' | grep -qF "$german_heading" ||
  { fail "no main window in German came up"; show_run; }
if [ ! -f "$settings" ]; then
  fail "no settings file at \$XDG_CONFIG_HOME/KivPlayer/Default_Folder.ini"
  find "$tmp" -name Default_Folder.ini
else
  [ "$(stat -c '%u %a' "$settings")" = "$nobody 640" ] ||
    fail "the settings file is $(stat -c 'owner %u, mode %a' "$settings"), not the user's with mode 640 (umask 027)"
  [ "$(stat -c '%u %a' "$home/config/KivPlayer")" = "$nobody 700" ] ||
    fail "the settings folder is $(stat -c 'owner %u, mode %a' "$home/config/KivPlayer"), not the user's with mode 700"
  for line in "LanguageID=1031" "[GSensor]" "[FolderPath]"; do
    tr -d '\r' < "$settings" | grep -qxF "$line" || fail "the settings file lacks $line"
  done
fi
[ ! -e "$stage/usr/bin/Default_Folder.ini" ] || fail "a settings file beside the installed program"

# 2. The next start, with English as the user's language: the language stored stays.
start "next start, in English" "$program" C "$home"
status=$?
[ $status -eq 0 ] || { fail "the second start ended with status $status"; show_run; }
probed | grep '^kivprobe: main window: ' | grep -qF "$german_heading" ||
  { fail "the second start did not keep German"; show_run; }

# 3. The same program copied alone into a root-owned folder: no install layout around it, so its
#    settings file would lie beside it, where the user cannot write: message 310 ends it.
mkdir "$tmp/alone"
cp "$program" "$tmp/alone/kivplayer"
chmod 0755 "$tmp/alone" "$tmp/alone/kivplayer"
other=$tmp/other-home
make_home "$other"
start "the program copied alone into a root-owned folder" "$tmp/alone/kivplayer" C "$other"
status=$?
[ $status -eq 0 ] || { fail "the copied program ended with status $status"; show_run; }
probed | grep -qxF "kivprobe: box: Setting failed. Please make sure your SD Card is UNLocked !!" ||
  { fail "the copied program did not show message 310"; show_run; }
if probed | grep -q '^kivprobe: main window: '; then fail "the copied program's main window came up"; fi
[ ! -e "$other/config" ] || fail "the copied program wrote into the user's configuration folder"

finish
