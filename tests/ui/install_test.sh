#!/usr/bin/env bash
# The program as `cmake --install` puts it on a machine, staged under DESTDIR with prefix /usr by
# a root whose umask is 077.
#   install_test.sh entry BUILD_DIR
#     the staged files are the program, its mark, its menu entry, metainfo, manual page and
#     icons, each readable by all (folders 0755, files 0644, the program 0755); the entry passes
#     desktop-file-validate and names the program, its icon and its window class by the desktop
#     id; the metainfo passes appstreamcli validate --no-net under that id; the manual page
#     renders without a groff warning; the icon files are PNG files, whole, of the sizes desktops
#     look for. Installed under another prefix, the entry names the program by its full path and
#     the manual page the prefix's mark; the README's removal (the install manifest) leaves no
#     file behind.
#   install_test.sh program BUILD_DIR PROBE_PLUGIN
#     the staged tree is root's; the staged program, started as an ordinary user from another
#     folder, starts without message 310, gives the desktop its id as the desktop file name,
#     writes its settings file in the user's configuration folder with the user's umask and
#     reads it back on the next start (the language stays); the same program copied alone into
#     a root-owned folder still shows message 310; an install whose folder or mark the user may
#     not read is said so at start-up, with the folder named, and the program ends with 1. The
#     probe plugin (tests/ui/install) reports the program's boxes and main window and answers
#     them.
# Exit 0 passed, 1 failed, 77 skipped (the program part needs root, to stage as root and run as
# another user).
set -uo pipefail
mode=$1 build=$2 probe=${3:-}

# shellcheck source=../common/ShellChecks.sh
source "$(dirname "$0")/../common/ShellChecks.sh"

stage=$tmp/stage
id=$(sed -n 's/^KIV_APP_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$id" ] || { echo "FAILED: no KIV_APP_ID in $build/CMakeCache.txt"; exit 1; }

if [ "$mode" = program ] && [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: staging the program as root and starting it as another user needs root"
  exit 77
fi

# Stages the install under DESTDIR $1 with prefix $2, as a root whose umask is 077.
stage_install() {
  if ! (umask 077 && DESTDIR=$1 cmake --install "$build" --prefix "$2") > "$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    echo "FAILED: cmake --install --prefix $2"
    exit 1
  fi
}
stage_install "$stage" /usr
program=$stage/usr/bin/kivplayer
[ -x "$program" ] || fail "no program at usr/bin/kivplayer"

if [ "$mode" = entry ]; then
  # Every file the install makes, with its mode, and every folder readable by all.
  expected=$(
    printf '%s\n' "usr/bin/kivplayer 755" "usr/share/KivPlayer/installed 644" \
      "usr/share/applications/$id.desktop 644" "usr/share/metainfo/$id.metainfo.xml 644" \
      "usr/share/man/man1/kivplayer.1 644"
    for n in 16 32 48 64 128 256; do echo "usr/share/icons/hicolor/${n}x$n/apps/$id.png 644"; done
  )
  staged=$(find "$stage" -mindepth 1 ! -type d -printf '%P %m\n')
  diff <(sort <<< "$expected") <(sort <<< "$staged") > "$tmp/files.diff" ||
    { fail "the staged files (< expected, > staged):"; cat "$tmp/files.diff"; }
  closed=$(find "$stage" -mindepth 1 -type d ! -perm 0755 -printf '%P %m\n' | head -5)
  [ -z "$closed" ] || fail "folders not 0755 under umask 077: $closed"

  entry=$stage/usr/share/applications/$id.desktop
  if [ ! -f "$entry" ]; then
    fail "no desktop entry at usr/share/applications/$id.desktop"
  else
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
    for line in "Type=Application" "Name=KivPlayer" "Exec=kivplayer" "TryExec=kivplayer" "Icon=$id" \
                "StartupNotify=true" "StartupWMClass=$id" "Categories=AudioVideo;Video;Player;"; do
      grep -qxF "$line" "$entry" || fail "the entry lacks the line $line"
    done
    grep -q '^Comment=.' "$entry" || fail "the entry has no Comment"
    for word in car dashcam recorder "SD card" GPS; do
      grep '^Keywords=' "$entry" | tr ';=' '\n' | grep -qxF "$word" || fail "the entry's Keywords lack $word"
    done
  fi

  metainfo=$stage/usr/share/metainfo/$id.metainfo.xml
  if [ ! -f "$metainfo" ]; then
    fail "no metainfo at usr/share/metainfo/$id.metainfo.xml"
  else
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate refuses the metainfo"
    for check in "/component/id|$id" "/component/launchable[@type='desktop-id']|$id.desktop" \
                 "/component/content_rating/@type|oars-1.1" "/component/name|KivPlayer"; do
      IFS='|' read -r path want <<< "$check"
      got=$(xmllint --xpath "string($path)" "$metainfo" 2>&1)
      [ "$got" = "$want" ] || fail "the metainfo's $path is '$got', not '$want'"
    done
    [ -n "$(xmllint --xpath 'string(/component/releases/release/@version)' "$metainfo")" ] ||
      fail "the metainfo names no release version"
  fi

  # The manual page renders with groff's warnings on and none is given; it says where the
  # settings, the log and the mark are.
  page=$stage/usr/share/man/man1/kivplayer.1
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>&1 | col -b)
  # shellcheck disable=SC2088 # the page's own words, a tilde included
  for phrase in "NAME" "kivplayer - " "EXIT STATUS" "\$XDG_CONFIG_HOME/KivPlayer/Default_Folder.ini" \
                "~/.local/state/kivplayer/debug.txt" "/usr/share/KivPlayer/installed" "udisks2" "uaccess"; do
    grep -qF -- "$phrase" <<< "$text" || fail "the manual page lacks $phrase"
  done

  # Under a prefix whose bin a launcher's PATH lacks, the entry names the program by its path.
  # Staged under a DESTDIR given relative to the folder the install runs in, which is where
  # every folder and file goes, none at the file system's root.
  relative=opt-stage-$$
  (cd "$tmp" && stage_install "$relative" /opt/kivplayer)
  if [ -e "/$relative" ]; then
    rm -rf "/${relative:?}"
    fail "a relative DESTDIR made folders at the root"
  fi
  mv "$tmp/$relative" "$tmp/opt"
  entry=$tmp/opt/opt/kivplayer/share/applications/$id.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry under /opt/kivplayer"
  for line in "Exec=/opt/kivplayer/bin/kivplayer" "TryExec=/opt/kivplayer/bin/kivplayer"; do
    grep -qxF "$line" "$entry" || fail "the entry under /opt/kivplayer lacks the line $line"
  done
  man -l "$tmp/opt/opt/kivplayer/share/man/man1/kivplayer.1" 2>&1 | grep -qF /opt/kivplayer/share/KivPlayer/installed ||
    fail "the manual page under /opt/kivplayer does not name its mark"
  # The README's removal: every file the manifest lists (as installed, without DESTDIR) goes,
  # only folders stay.
  sed "s|^|$tmp/opt|" "$build/install_manifest.txt" | xargs -d '\n' rm -f
  left=$(find "$tmp/opt" ! -type d | head -3)
  [ -z "$left" ] || fail "files left after removing what install_manifest.txt lists: $left"

  # Each icon: the PNG signature, every chunk's CRC, an IHDR of the named size first, image
  # data that inflates to whole rows, IEND last.
  python3 - "$stage/usr/share/icons/hicolor" "$id" <<'EOF' || fail "the icons"
import os, struct, sys, zlib
ok = True
for n in (16, 32, 48, 64, 128, 256):
    path = os.path.join(sys.argv[1], "%dx%d" % (n, n), "apps", sys.argv[2] + ".png")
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
chmod 0755 "$tmp"
mkdir -p "$tmp/plugins/generic"
cp "$probe" "$tmp/plugins/generic/"
chmod -R a+rX "$tmp/plugins"
# Leaks that the program's sanitizer must not report (as the tests' own suppressions).
printf 'leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n' > "$tmp/lsan.supp"
chmod 0644 "$tmp/lsan.supp"

# Starts a program as the user, from the root folder, with that user's home and umask 027 and no
# disk service on the bus, offscreen or (DISPLAY_KIND=x11) on an X server of its own; its output
# goes to $tmp/run.log and its exit status is returned.
run_as_user() {
  local exe=$1 language=$2 home=$3 qpa=offscreen asan=${ASAN_OPTIONS:-}
  local -a server=()
  # On X11 the desktop's libraries (D-Bus, unloaded plugins) leave blocks that no suppression
  # can name; the offscreen starts look for the program's leaks.
  if [ "${DISPLAY_KIND:-}" = x11 ]; then
    qpa=xcb server=(xvfb-run -a -s "-screen 0 1280x1024x24") asan="${asan:+$asan:}detect_leaks=0"
  fi
  setpriv --reuid=$nobody --regid=$nobody --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" LANG="$language" TZ=UTC \
      QT_QPA_PLATFORM=$qpa SDL_AUDIODRIVER=dummy \
      QT_PLUGIN_PATH="$tmp/plugins" QT_QPA_GENERIC_PLUGINS=kivprobe \
      DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/no-bus" \
      ASAN_OPTIONS="$asan" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" LSAN_OPTIONS="suppressions=$tmp/lsan.supp" \
      sh -c 'umask 027; cd /; exec timeout 300 "$@"' sh "${server[@]}" "$exe" > "$tmp/run.log" 2>&1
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
probed | grep -qxF "kivprobe: desktop file name: $id" ||
  { fail "the window's desktop file name is not the entry's id $id"; probed | grep 'desktop file name'; }

# 2. The next start, with English as the user's language, on X11 where there is an X server
#    to start: the language stored stays; the window's class is the entry's StartupWMClass.
if command -v xvfb-run > /dev/null && command -v xprop > /dev/null; then display_kind=x11; else display_kind=offscreen; fi
DISPLAY_KIND=$display_kind start "next start, in English ($display_kind)" "$program" C "$home"
status=$?
[ $status -eq 0 ] || { fail "the second start ended with status $status"; show_run; }
probed | grep '^kivprobe: main window: ' | grep -qF "$german_heading" ||
  { fail "the second start did not keep German"; show_run; }
if [ $display_kind = x11 ]; then
  probed | grep '^kivprobe: window class: ' | grep -qF ", \"$id\"" ||
    { fail "the X11 window class is not the entry's StartupWMClass $id"; probed | grep 'window class'; }
fi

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

# 4. An install the user may not read (its folder or its mark made private since): the program
#    is not taken for a copy; it names the folder that keeps the user out and ends with 1.
marked=$stage/usr/share/KivPlayer
unreadable=(
  "$marked|0700|0644|the install's folder private"
  "$marked|0755|0600|the install's mark private"
)
for c in "${unreadable[@]}"; do
  IFS='|' read -r named folder_mode mark_mode what <<< "$c"
  chmod "$folder_mode" "$marked"
  chmod "$mark_mode" "$marked/installed"
  home=$tmp/home-$folder_mode-$mark_mode
  make_home "$home"
  start "$what" "$program" C "$home"
  status=$?
  [ $status -eq 1 ] || { fail "$what: the program ended with status $status, not 1"; show_run; }
  probed | grep '^kivprobe: box: ' | grep -qF "cannot read its install folder $named: Permission denied" ||
    { fail "$what: no message named $named"; show_run; }
  if probed | grep -q '^kivprobe: main window: '; then fail "$what: the main window came up"; fi
  [ ! -e "$home/config" ] || fail "$what: the program made the user's configuration folder"
  [ ! -e "$stage/usr/bin/Default_Folder.ini" ] || fail "$what: a settings file beside the program"
done
chmod 0755 "$marked"
chmod 0644 "$marked/installed"

finish
