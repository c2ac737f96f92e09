#pragma once
// Leaks the sanitizer must not report: fontconfig keeps a cache block alive until exit on
// purpose, and the map window's browser engine keeps its own until the process ends.

extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n";
}
