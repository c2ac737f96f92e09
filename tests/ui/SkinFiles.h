#pragma once
// Runs a test in a fresh working folder, where it can place "UI/..." skin files.

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace test_ui {

class ScratchWorkingFolder {
public:
    ScratchWorkingFolder() : m_old(std::filesystem::current_path()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-ui-XXXXXX").string();
        m_dir = mkdtemp(tmpl.data());
        std::filesystem::create_directories(m_dir / "UI");
        std::filesystem::current_path(m_dir);
    }
    ~ScratchWorkingFolder() {
        std::filesystem::current_path(m_old);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Writes a 24-bit BMP of this size, coloured pixel by pixel.
    void WriteBitmap(const std::string& name, int w, int h,
                     const std::function<QColor(int, int)>& colour) const {
        QImage image(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.setPixelColor(x, y, colour(x, y));
        image.save(QString::fromStdString((m_dir / "UI" / name).string()), "BMP");
    }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        FILE* f = fopen((m_dir / "UI" / name).c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

private:
    std::filesystem::path m_old;
    std::filesystem::path m_dir;
};

}  // namespace test_ui
