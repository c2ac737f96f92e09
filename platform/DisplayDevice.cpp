/*
 * Builds each frame as a new client-sized picture and hands it to the window. NextPicture takes
 * memory from PicturePool and copies everything outside an open rectangle from the last front
 * picture, or fills it black after ClearPrimary or a change of size or format. Blit then scales a
 * surface into that open part, and FillWindow paints over the copy. Present stamps a serial,
 * records the picture as m_front and passes it on. When the last holder drops a picture, the
 * picture's deleter returns its pixels to the pool.
 */
#include "platform/DisplayDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// Nearest-pixel copy of s (in src) onto d (in dst), only where d meets `visible`.
template <class Pixel>
void CopyRect(const PixelBuffer& src, PixelBuffer& dst, const DisplayRect& s, const DisplayRect& d,
              const DisplayRect& visible, bool mirror, std::vector<int32_t>& columns) {
    // 64-bit so the offset times the source size cannot overflow; e.g. sw=100, dw=200 and a
    // destination column 5 past d.left read source column 5*100/200=2.
    const int64_t sw = s.Width(), sh = s.Height(), dw = d.Width(), dh = d.Height();
    const int32_t n = visible.Width();
    columns.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        auto off = static_cast<int32_t>((visible.left + i - d.left) * sw / dw);
        // Mirrored columns count back from the right, so offset 0 maps to s.right-1.
        columns[static_cast<size_t>(i)] = mirror ? s.right - 1 - off : s.left + off;
    }
    // Unmirrored and unscaled columns are consecutive, so each row can be copied in one block
    // starting at columns[0]; rows are still mapped one by one.
    const bool straight = !mirror && sw == dw;
    for (int32_t y = visible.top; y < visible.bottom; ++y) {
        auto off = static_cast<int32_t>((y - d.top) * sh / dh);
        int32_t sy = mirror ? s.bottom - 1 - off : s.top + off;
        const auto* srow = reinterpret_cast<const Pixel*>(src.Row(sy));
        auto* drow = reinterpret_cast<Pixel*>(dst.Row(y)) + visible.left;
        if (straight) {
            memcpy(drow, srow + columns[0], static_cast<size_t>(n) * sizeof(Pixel));
        } else {
            for (int32_t i = 0; i < n; ++i) drow[i] = srow[columns[static_cast<size_t>(i)]];
        }
    }
}

}  // namespace

// A picture's memory goes back here when the last holder (usually the painting thread) lets
// the picture go, so presenting a frame does not allocate and fault in fresh pages.
class DisplayDevice::PicturePool {
public:
    // At most this many buffers are held; Give drops the oldest beyond it.
    static constexpr size_t kKept = 3;

    // The first free buffer of exactly this size and format is reused; otherwise a new one is
    // allocated outside the lock.
    PixelBuffer Take(int32_t width, int32_t height, PixelFormat format) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_free.begin(); it != m_free.end(); ++it)
                if (it->Width() == width && it->Height() == height && it->Format() == format) {
                    PixelBuffer b = std::move(*it);
                    m_free.erase(it);
                    return b;
                }
        }
        return PixelBuffer(width, height, format);
    }

    void Give(PixelBuffer b) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.size() >= kKept) m_free.erase(m_free.begin());
        m_free.push_back(std::move(b));
    }

private:
    std::mutex m_mutex;
    std::vector<PixelBuffer> m_free;
};

// The pool is shared so the deleters of pictures still held by the window keep it alive after the
// device is gone.
DisplayDevice::DisplayDevice(std::shared_ptr<DisplayWindow> window)
    : m_window(std::move(window)), m_pool(std::make_shared<PicturePool>()) {}

DisplayDevice::~DisplayDevice() = default;

DisplayGeometry DisplayDevice::Geometry() const {
    return m_window ? m_window->Geometry() : DisplayGeometry{};
}

SurfaceResult DisplayDevice::CreatePrimary() {
    if (!m_window) return SurfaceResult::kInvalidObject;
    if (m_hasPrimary) return SurfaceResult::kPrimaryAlreadyExists;
    m_hasPrimary = true;
    return SurfaceResult::kOk;
}

SurfaceResult DisplayDevice::CreateSurface(int32_t width, int32_t height,
                                           std::optional<PixelFormat> format,
                                           std::shared_ptr<Surface>& out) {
    // Cleared first so every failure returns with out null.
    out.reset();
    if (!m_window) return SurfaceResult::kInvalidObject;
    if (width <= 0 || height <= 0) return SurfaceResult::kInvalidParams;
    DisplayGeometry g = Geometry();
    PixelBuffer pixels(width, height, format.value_or(g.format));
    if (pixels.IsEmpty()) return SurfaceResult::kOutOfMemory;
    out = std::make_shared<Surface>(std::move(pixels), m_window, g.screenWidth, g.screenHeight,
                                    g.format);
    // Destroyed surfaces are pruned here so the list grows only with live ones.
    std::erase_if(m_surfaces, [](const std::weak_ptr<Surface>& s) { return s.expired(); });
    m_surfaces.push_back(out);
    return SurfaceResult::kOk;
}

std::shared_ptr<DisplayPicture> DisplayDevice::NextPicture(const DisplayGeometry& g,
                                                           const DisplayRect& open) {
    const int32_t w = g.client.Width(), h = g.client.Height();
    if (!m_hasPrimary || w <= 0 || h <= 0) return nullptr;
    // The deleter gives the pixels back to the pool before freeing the picture itself.
    std::shared_ptr<DisplayPicture> next(new DisplayPicture{m_pool->Take(w, h, g.format), 0},
                                         [pool = m_pool](DisplayPicture* p) {
                                             pool->Give(std::move(p->pixels));
                                             delete p;
                                         });
    if (next->pixels.IsEmpty()) return nullptr;
    const PixelBuffer* last = m_front ? &m_front->pixels : nullptr;
    // The last picture is reused only when it matches the new size and format and no clear is
    // pending.
    if (m_cleared || !last || last->Width() != w || last->Height() != h || last->Format() != g.format)
        last = nullptr;
    const int bpp = BytesPerPixel(g.format);
    const uint32_t black = PixelFromRgb(0, g.format);
    auto keep = [&](int32_t y, int32_t x0, int32_t x1) {
        if (x1 <= x0) return;
        if (last)
            memcpy(next->pixels.Row(y) + x0 * bpp, last->Row(y) + x0 * bpp,
                   static_cast<size_t>(x1 - x0) * bpp);
        else
            next->pixels.Fill({x0, y, x1, y + 1}, black);
    };
    // E.g. w=100 and open {10,20,40,30}: rows 20 to 29 keep columns 0-9 and 40-99, every other row
    // is kept whole.
    const DisplayRect o = open.Intersect(next->pixels.Bounds());
    for (int32_t y = 0; y < h; ++y) {
        if (o.IsEmpty() || y < o.top || y >= o.bottom) {
            keep(y, 0, w);
        } else {
            keep(y, 0, o.left);
            keep(y, o.right, w);
        }
    }
    return next;
}

void DisplayDevice::ClearPrimary() { m_cleared = true; }

bool DisplayDevice::Blit(const Surface& source, const DisplayRect& sourceRect,
                         const DisplayRect& destRect, bool mirror, const DisplayGeometry& g) {
    // CopyRect copies stored pixel values without converting them, so the formats must match.
    if (!m_hasPrimary || source.Format() != g.format) return false;
    const DisplayRect s = sourceRect.Intersect(source.Bounds());
    const DisplayRect d = destRect.Offset(-g.client.left, -g.client.top);
    if (s.IsEmpty() || d.IsEmpty()) return false;
    // d stays unclipped for the scale ratio, so a partly hidden destination still samples the
    // matching part of the source.
    const DisplayRect visible = d.Intersect({0, 0, g.client.Width(), g.client.Height()});
    if (visible.IsEmpty()) return false;
    std::shared_ptr<DisplayPicture> next = NextPicture(g, visible);
    if (!next) return false;
    if (source.Format() == PixelFormat::kBgra32)
        CopyRect<uint32_t>(source.Pixels(), next->pixels, s, d, visible, mirror, m_columns);
    else
        CopyRect<uint16_t>(source.Pixels(), next->pixels, s, d, visible, mirror, m_columns);
    Present(std::move(next));
    return true;
}

void DisplayDevice::FillWindow(const DisplayRect& clientRect, uint32_t pixel) {
    // An empty open rectangle keeps the whole last picture; Fill then clips clientRect to it.
    std::shared_ptr<DisplayPicture> next = NextPicture(Geometry(), {});
    if (!next) return;
    next->pixels.Fill(clientRect, pixel);
    Present(std::move(next));
}

bool DisplayDevice::RestoreAllSurfaces() {
    // True with no surfaces; destroyed ones are skipped.
    return std::none_of(m_surfaces.begin(), m_surfaces.end(), [](const std::weak_ptr<Surface>& w) {
        auto s = w.lock();
        return s && s->IsLost();
    });
}

void DisplayDevice::Present(std::shared_ptr<DisplayPicture> picture) {
    // The first present gets serial 1; m_front must be set before the next NextPicture, which
    // copies from it.
    picture->serial = ++m_serial;
    m_front = picture;
    m_cleared = false;
    m_window->Present(std::move(picture));
}

}  // namespace platform
