# Run by `cmake --install` before it copies a file (ui/CMakeLists.txt). It makes the folders
# the install puts files in, each missing one readable by all: the folders CMake makes itself get
# the installing user's umask (mkdir), and root's 027 or 077 would keep the users from the
# program's mark, entry and icons. Then it writes the menu entry and the manual page, which name
# the program's folders, known only now, when --prefix may have changed the prefix.
# Given: KIV_APP_ID, KIV_SOURCE_DIR, KIV_BINDIR, KIV_DATADIR, KIV_MANDIR,
# KIV_FOLDERS (relative to the data folder), KIV_DIRECTORY_PERMISSIONS, KIV_FILE_PERMISSIONS and
# PROJECT_VERSION.
foreach(dir BINDIR DATADIR MANDIR)
  if(IS_ABSOLUTE "${KIV_${dir}}")
    set(KIV_FULL_${dir} "${KIV_${dir}}")
  else()
    set(KIV_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${KIV_${dir}}")
  endif()
endforeach()

set(folders "${KIV_FULL_BINDIR}" "${KIV_FULL_MANDIR}/man1")
foreach(folder ${KIV_FOLDERS})
  list(APPEND folders "${KIV_FULL_DATADIR}/${folder}")
endforeach()
foreach(folder ${folders})
  # Each missing folder on the way, from the root down (DESTDIR's own too); the ones there stay
  # as they are. A relative DESTDIR lies in the folder the install runs in, as for the files
  # (which an install's CMAKE_CURRENT_SOURCE_DIR is).
  get_filename_component(path "$ENV{DESTDIR}${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" ";" parts "${path}")
  set(walked "")
  foreach(part ${parts})
    string(APPEND walked "/${part}")
    if(NOT IS_DIRECTORY "${walked}")
      file(MAKE_DIRECTORY "${walked}")
      file(CHMOD "${walked}" PERMISSIONS ${KIV_DIRECTORY_PERMISSIONS})
    endif()
  endforeach()
endforeach()

# A launcher starts only an entry whose program it finds: on PATH by its name in the standard
# bin folders, elsewhere by its full path.
if(KIV_FULL_BINDIR STREQUAL "/usr/bin" OR KIV_FULL_BINDIR STREQUAL "/usr/local/bin")
  set(KIV_ENTRY_PROGRAM kivplayer)
else()
  set(KIV_ENTRY_PROGRAM "${KIV_FULL_BINDIR}/kivplayer")
endif()
set(CMAKE_INSTALL_FULL_DATADIR "${KIV_FULL_DATADIR}")
# Written straight to their place, not by way of the build tree (which a root install would leave
# root's files in), and listed in the install manifest like the copied files.
foreach(pair "KivPlayer.desktop.in|${KIV_FULL_DATADIR}/applications/${KIV_APP_ID}.desktop"
             "kivplayer.1.in|${KIV_FULL_MANDIR}/man1/kivplayer.1")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 template)
  list(GET pair 1 file)
  file(READ "${KIV_SOURCE_DIR}/resources/install/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  message(STATUS "Installing: $ENV{DESTDIR}${file}")
  file(WRITE "$ENV{DESTDIR}${file}" "${text}")
  file(CHMOD "$ENV{DESTDIR}${file}" PERMISSIONS ${KIV_FILE_PERMISSIONS})
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
