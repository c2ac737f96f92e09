#pragma once
// Leaks the sanitizer must not report: fontconfig keeps a cache block alive until exit on
// purpose, the map window's browser engine keeps its own until the process ends, and glibc's
// setlocale keeps the folder list it built from LOCPATH (argz) for as long as the process lives.

extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\nleak:argz_add_sep\n";
}
