/*
 * Reads and writes keys of the settings file through the platform profile functions. Each failed
 * write records its errno, so that FailedText can later explain the failure.
 */
#include "ui/Settings.h"

#include <atomic>
#include <cerrno>

#include "platform/ProfileFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"
#include "ui/UiText.h"

std::filesystem::path GetIniPath() {
    const std::filesystem::path folder = platform::SettingsFolder();
    // An empty folder gives an empty path, which Write treats as a failure with ENOENT.
    return folder.empty() ? folder : folder / "Default_Folder.ini";
}

namespace settings {

std::string Read(std::string_view section, std::string_view key, std::string_view def) {
    return platform::ReadProfileString(GetIniPath(), section, key, def);
}

int ReadInt(std::string_view section, std::string_view key, int def) {
    return platform::ReadProfileInt(GetIniPath(), section, key, def);
}

namespace {
constexpr unsigned kStrSettingFailed = 310;
std::atomic<int> g_lastError{0};  // the errno of the last write that failed
}  // namespace

bool Write(std::string_view section, std::string_view key, std::string_view value) {
    const std::filesystem::path file = GetIniPath();
    // errno is cleared first so that a value left by earlier, unrelated calls is never reported.
    // When the failing step sets none, EIO is recorded instead.
    errno = 0;
    if (file.empty()) errno = ENOENT;
    const bool written =
        !file.empty() && platform::MakeSettingsFolder() && platform::WriteProfileString(file, section, key, value);
    if (!written) g_lastError = errno ? errno : EIO;
    return written;
}

QString FailedText() {
    QString text = UiText(kStrSettingFailed);
    // Only the installed program adds the folder and the system's reason; a program beside its
    // settings returns the message alone.
    if (!platform::IsInstalledProgramFolder(platform::ProgramFolder())) return text;
    text += QStringLiteral("\n\n");
    if (const std::filesystem::path folder = platform::SettingsFolder(); !folder.empty())
        text += QString::fromStdString(folder.string()) + QLatin1Char('\n');
    return text + QString::fromLocal8Bit(platform::SystemErrorText(g_lastError));
}

}  // namespace settings
