#pragma once
// Runs a test with a fresh program folder of its own, where it can place "UI/..." skin files
// beside the settings file: beside the program, or, for a program in an install layout, in the
// user's configuration folder.

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/ProgramFolder.h"

namespace test_ui {

class ScratchProgramFolder {
public:
    enum class Layout { kBesideTheProgram, kInstalled };

    explicit ScratchProgramFolder(Layout layout = Layout::kBesideTheProgram) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-ui-XXXXXX").string();
        m_dir = mkdtemp(tmpl.data());
        m_program = m_dir;
        m_settings = m_dir;
        if (layout == Layout::kInstalled) {
            m_program = m_dir / "usr" / "bin";
            const std::filesystem::path mark = (m_program / platform::InstallLayoutMark()).lexically_normal();
            std::filesystem::create_directories(m_program);
            std::filesystem::create_directories(mark.parent_path());
            std::ofstream(mark) << "install layout\n";
            if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_oldConfig = old;
            ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
            m_settings = m_dir / "config" / "KivPlayer";
        }
        platform::SetProgramFolderOverride(m_program);
    }
    ~ScratchProgramFolder() {
        platform::SetProgramFolderOverride({});
        if (m_oldConfig) ::setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    ScratchProgramFolder(const ScratchProgramFolder&) = delete;
    ScratchProgramFolder& operator=(const ScratchProgramFolder&) = delete;

    const std::filesystem::path& Root() const { return m_dir; }
    const std::filesystem::path& Program() const { return m_program; }
    // Where the settings file and the "UI" folder are.
    const std::filesystem::path& Settings() const { return m_settings; }

    // Writes a 24-bit BMP of this size into "UI" (or into `folder`/UI), coloured pixel by pixel.
    void WriteBitmap(const std::string& name, int w, int h, const std::function<QColor(int, int)>& colour,
                     const std::filesystem::path& folder = {}) const {
        QImage image(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.setPixelColor(x, y, colour(x, y));
        const std::filesystem::path ui = (folder.empty() ? m_settings : folder) / "UI";
        std::filesystem::create_directories(ui);
        image.save(QString::fromStdString((ui / name).string()), "BMP");
    }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(m_settings / "UI");
        std::ofstream(m_settings / "UI" / name, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path m_dir, m_program, m_settings;
    std::optional<std::string> m_oldConfig;
};

}  // namespace test_ui
