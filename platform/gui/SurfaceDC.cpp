/*
 * Paints text and rectangles straight into caller-owned pixel memory by wrapping it in a QImage
 * and a QPainter. Each drawing call goes through Begin, which makes the image and painter on first
 * use and reuses them until End. End, which the destructor also runs, closes the painter so the
 * pixels are complete. The font, pen and world turn set on the painter last only while that
 * painting lasts, and a later Begin starts from defaults.
 */
#include "platform/gui/SurfaceDC.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTransform>

namespace platform {
namespace {

// The low byte is red: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

bool HaveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

struct SurfaceDC::Painting {
    QImage image;
    QPainter painter;
};

SurfaceDC::SurfaceDC(uint8_t* bits, int32_t width, int32_t height, int32_t pitch,
                     PixelFormat format)
    : m_bits(bits), m_width(width), m_height(height), m_pitch(pitch), m_format(format) {}

SurfaceDC::~SurfaceDC() { End(); }

bool SurfaceDC::IsValid() const {
    return m_bits && m_width > 0 && m_height > 0 &&
           m_pitch >= m_width * BytesPerPixel(m_format);
}

int32_t SurfaceDC::ScreenDpiY() { return 96; }

SurfaceDC::Painting* SurfaceDC::Begin() {
    if (m_painting) return m_painting.get();
    if (!IsValid()) return nullptr;
    auto p = std::make_unique<Painting>();
    p->image = QImage(m_bits, m_width, m_height, m_pitch,
                      m_format == PixelFormat::kBgra32 ? QImage::Format_RGB32
                                                       : QImage::Format_RGB16);
    // On failure p is freed and no painting is kept, so the next drawing call tries again.
    if (!p->painter.begin(&p->image)) return nullptr;
    p->painter.setBackgroundMode(Qt::TransparentMode);
    m_painting = std::move(p);
    return m_painting.get();
}

void SurfaceDC::End() {
    if (m_painting) m_painting->painter.end();
    m_painting.reset();
}

void SurfaceDC::SelectFont(std::string_view family, bool bold, int32_t pixelHeight) {
    if (!HaveGuiApplication() || pixelHeight <= 0) return;
    Painting* p = Begin();
    if (!p) return;
    QFont font(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    font.setPixelSize(pixelHeight);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    p->painter.setFont(font);
}

void SurfaceDC::SetTurn180(int32_t width, int32_t height) {
    Painting* p = Begin();
    if (!p) return;
    // With width 100 and height 50, the point (10, 5) lands at (90, 45).
    p->painter.setWorldTransform(QTransform(-1, 0, 0, -1, width, height));
}

void SurfaceDC::TextOut(int32_t x, int32_t y, std::string_view text, uint32_t colorRef) {
    if (!HaveGuiApplication()) return;
    Painting* p = Begin();
    if (!p) return;
    p->painter.setPen(FromColorRef(colorRef));
    QFontMetrics metrics(p->painter.font());
    // drawText puts the baseline at the given y, so the ascent is added to bring the top of the
    // character cell to y.
    p->painter.drawText(QPoint(x, y + metrics.ascent()),
                        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void SurfaceDC::FillSolidRect(const DisplayRect& rect, uint32_t colorRef) {
    Painting* p = Begin();
    if (!p || rect.IsEmpty()) return;
    p->painter.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()),
                        FromColorRef(colorRef));
}

}  // namespace platform
