/*
 * Maps decoded picture sizes to display types and places each picture in the display window. Place
 * works out the destination and the shown source rectangle from one geometry reading. Prepare
 * clears the front picture when the type or the full-screen stretch changes, then places; Blit and
 * BeginDirect both go through it. A CDDraw7Ctx must be created on a window before it draws, and
 * without a device its calls do nothing or return empty results. CDDS7Ctx holds one off-screen
 * surface made through the device, and every surface creation is traced.
 */
#include "engine/output/DDraw7Ctx.h"

#include <climits>

#include "platform/Trace.h"

using platform::DisplayGeometry;
using platform::DisplayRect;
using platform::SurfaceResult;

// Exact size match only: 1280 x 720 gives kDisplay1280x720, while 480 x 640 or 1280 x 721 gives
// kDisplayOther, which the placement rules let fill the window.
uint8_t DisplayTypeOf(int32_t width, int32_t height) {
    struct Size {
        int32_t w, h;
        uint8_t type;
    };
    static constexpr Size kSizes[] = {
        {640, 480, kDisplay640x480}, {1280, 720, kDisplay1280x720}, {1280, 480, kDisplay1280x480},
        {720, 480, kDisplay720x480}, {720, 576, kDisplay720x576},   {640, 390, kDisplay640x390},
        {640, 360, kDisplay640x360},
    };
    for (const Size& s : kSizes)
        if (s.w == width && s.h == height) return s.type;
    return kDisplayOther;
}

namespace {

// Known results, success included, print fixed text to the debugger; any other result prints its
// raw value in hexadecimal.
void TraceSurfaceResult(SurfaceResult r) {
    static constexpr struct {
        SurfaceResult result;
        const char* text;
    } kTraces[] = {
        {SurfaceResult::kOk, "DirectDraw: create surface ok\n"},
        {SurfaceResult::kOutOfMemory, "DirectDraw: not enough system memory\n"},
        {SurfaceResult::kInvalidParams, "DirectDraw: invalid parameters\n"},
        {SurfaceResult::kInvalidObject, "DirectDraw: invalid object\n"},
        {SurfaceResult::kPrimaryAlreadyExists, "DirectDraw: primary surface already exists\n"},
    };
    for (const auto& t : kTraces)
        if (t.result == r) return platform::DebuggerOutput(t.text);
    platform::DebuggerPrintf("DirectDraw: create surface failed with 0x%08x\n", static_cast<unsigned>(r));
}

// How a display type fits its picture into a window that is not full screen. A small window
// (within maxW x maxH) keeps the picture's aspect aw:ah: pillarboxed by e = (w - h / ah x aw) / 2,
// or, for the "either" kinds, letterboxed by (h - w / aw x ah) / 2 when e is below 1, and moved
// `shift` pixels right. A larger window gets the plain pillarbox when only wider and not as
// high, else a centred strip 2 x halfW wide, and a centred strip 2 x halfH high when higher.
struct Fit {
    uint8_t type;
    int32_t aw, ah;
    int32_t maxW, maxH;
    int32_t halfW, halfH;
    bool either;
    int32_t shift;
};

// No window exceeds kAny, so the 1280 x 720 entry always takes the small-window branch and, being
// an either kind, letterboxes a window that is too narrow.
constexpr int32_t kAny = INT32_MAX;
// kDisplay1280x480 and kDisplayOther have no entry, so they fill the window. In each entry 2 x
// halfW is at most maxW and 2 x halfH at most maxH, so the strips never come out negative.
constexpr Fit kFits[] = {
    {kDisplay640x480, 4, 3, 640, 480, 315, 240, false, 0},
    {kDisplay1280x720, 16, 9, kAny, kAny, 0, 0, true, 0},
    {kDisplay720x480, 3, 2, 720, 480, 360, 240, true, 5},
    {kDisplay720x576, 5, 4, 720, 576, 315, 240, true, 0},
    {kDisplay640x390, 16, 9, 640, 390, 320, 195, false, 0},
    {kDisplay640x360, 16, 9, 640, 360, 320, 180, false, 0},
};

}  // namespace

CDDraw7Ctx::~CDDraw7Ctx() { Release(); }

// A null window gives false. Release runs first, so a second Create replaces the device.
// m_nLastType, m_bLastStretch and m_bFlip survive it, so the next blit clears only on a real
// change.
bool CDDraw7Ctx::Create(std::shared_ptr<platform::DisplayWindow> window, DeviceChoice choice) {
    Release();
    m_hWnd = std::move(window);
    m_rcWindow = {};
    m_choice = choice;
    if (m_hWnd) {
        m_pDD = std::make_unique<platform::DisplayDevice>(m_hWnd);
        SurfaceResult r = m_pDD->CreatePrimary();
        TraceSurfaceResult(r);
        if (r == SurfaceResult::kOk) return true;
    }
    Release();
    return false;
}

void CDDraw7Ctx::Release() {
    m_pDD.reset();
    m_hWnd.reset();
}

DisplayGeometry CDDraw7Ctx::Geometry() const { return m_pDD ? m_pDD->Geometry() : DisplayGeometry{}; }

// Without a device the attempt is traced as an invalid object and null is returned.
std::shared_ptr<platform::Surface> CDDraw7Ctx::CreateSurface(
    int32_t width, int32_t height, std::optional<platform::PixelFormat> format) {
    std::shared_ptr<platform::Surface> surface;
    SurfaceResult r = m_pDD ? m_pDD->CreateSurface(width, height, format, surface)
                            : SurfaceResult::kInvalidObject;
    TraceSurfaceResult(r);
    return surface;
}

void CDDraw7Ctx::ClearPrimary() {
    if (m_pDD) m_pDD->ClearPrimary();
}

void CDDraw7Ctx::FillWindow(const DisplayRect& clientRect) {
    if (m_pDD) m_pDD->FillWindow(clientRect, platform::PixelFromRgb(0, Geometry().format));
}

bool CDDraw7Ctx::RestoreAll() { return m_pDD && m_pDD->RestoreAllSurfaces(); }

CDDraw7Ctx::Placement CDDraw7Ctx::Place(const DisplayGeometry& g, uint8_t stretch,
                                        DisplayRect source, uint8_t type) {
    DisplayRect d = g.client;
    auto pillar = [&d](int32_t e) {
        d.left += e;
        d.right -= e;
    };
    auto letter = [&d](int32_t v) {
        d.top += v;
        d.bottom -= v;
    };
    auto stripW = [&d](int32_t half) {
        int32_t o = d.Width() / 2 - half;
        d.left += o;
        d.right -= o;
    };
    auto stripH = [&d](int32_t half) {
        int32_t o = d.Height() / 2 - half;
        d.top += o;
        d.bottom -= o;
    };

    if (!g.fullScreen) {
        const Fit* f = nullptr;
        for (const Fit& c : kFits)
            if (c.type == type) f = &c;
        if (f) {
            const int32_t w = d.Width(), h = d.Height();
            // Integer division comes before the multiply. For 640 x 480 in a 600 x 400 window: e =
            // (600 - 400 / 3 x 4) / 2 = (600 - 532) / 2 = 34 columns from each side.
            const int32_t e = (w - h / f->ah * f->aw) / 2;
            if (w <= f->maxW && h <= f->maxH) {
                // For 720 x 480 in a 700 x 480 window: e = (700 - 720) / 2 = -10, which is below
                // 1. So v = (480 - 700 / 3 x 2) / 2 = (480 - 466) / 2 = 7 rows come from the top
                // and the bottom, and the shift then moves the picture 5 right.
                if (!f->either || e >= 1) {
                    pillar(e);
                } else if (int32_t v = (h - w / f->aw * f->ah) / 2; v > 0) {
                    letter(v);
                }
                d = d.Offset(f->shift, 0);
            } else {
                // Both rules can apply: first the width rule, then a centred strip of 2 x halfH
                // rows when the window is also higher than maxH.
                if (w > f->maxW) {
                    if (h < f->maxH)
                        pillar(e);
                    else
                        stripW(f->halfW);
                }
                if (h > f->maxH) stripH(f->halfH);
            }
        }
        // side-by-side frames and other sizes fill the window
    }

    // Up to 1280 x 720 the video context has scaled the picture to this size at the surface's
    // top-left corner; a larger destination shows the source rectangle asked for, stretched.
    // A full-screen picture sits at the surface's top-left at its own size whatever the
    // screen's, so there the source stays the picture and is stretched to the destination.
    if (!g.fullScreen && d.Height() <= 720 && d.Width() <= 1280) source = {0, 0, d.Width(), d.Height()};

    if (g.fullScreen) {
        const int32_t sw = g.screenWidth, sh = g.screenHeight;
        // When either side overflows the screen, both right and bottom take the screen's size.
        if (sw < source.right || sh < source.bottom) {
            source.right = sw;
            source.bottom = sh;
        }
        // Stretch 0 keeps the aspect for three types only; the rest fill the screen. For 1280 x
        // 720 on a 1280 x 1024 screen: e = (1280 - 1024 / 9 x 16) / 2 = -264. So keep = 1280 / 16
        // x 9 = 720, and v = (1024 - 720) / 2 = 152 rows come from the top and the bottom.
        if (stretch == 0) {
            int32_t e = 0, keep = 0;
            bool fits = true;
            switch (type) {
                case kDisplay640x480:
                    e = (sw - sh / 3 * 4) / 2;
                    keep = sw / 4 * 3;
                    break;
                case kDisplay1280x720:
                    e = (sw - sh / 9 * 16) / 2;
                    keep = sw / 16 * 9;
                    break;
                case kDisplay1280x480:
                    e = (sw - sh / 3 * 8) / 2;
                    keep = sw / 8 * 3;
                    break;
                default:
                    fits = false;
                    break;
            }
            if (fits) {
                if (e > 0)
                    pillar(e);
                else if (int32_t v = (sh - keep) / 2; v > 0)
                    letter(v);
            }
        }
    }
    return {d, source};
}

// Dereferences the device, so its callers check it first. m_nLastType starts at 0 and
// m_bLastStretch at 1, so the first picture of a known type, or the first full-screen picture with
// stretch 0, clears the front picture.
CDDraw7Ctx::Placement CDDraw7Ctx::Prepare(const DisplayGeometry& g, uint8_t stretch,
                                          const DisplayRect& source, uint8_t displayType) {
    m_rcWindow = g.client;
    if (displayType != m_nLastType) {
        m_nLastType = displayType;
        m_pDD->ClearPrimary();
    }
    if (g.fullScreen && stretch != m_bLastStretch) {
        m_bLastStretch = stretch;
        m_pDD->ClearPrimary();
    }
    return Place(g, stretch, source, displayType);
}

// One geometry reading serves both the placement and the blit. The 180-degree turn is asked for
// only when m_bFlip is exactly 1.
void CDDraw7Ctx::Blit(CDDS7Ctx& surface, uint8_t stretch, const DisplayRect& source,
                      uint8_t displayType) {
    if (!m_pDD || !surface.Get()) return;
    const DisplayGeometry g = m_pDD->Geometry();
    const Placement p = Prepare(g, stretch, source, displayType);
    m_pDD->Blit(*surface.Get(), p.source, p.dest, m_bFlip == 1, g);
}

std::shared_ptr<platform::DisplayPicture> CDDraw7Ctx::BeginDirect(const CDDS7Ctx& surface, uint8_t stretch,
                                                                  const DisplayRect& source,
                                                                  uint8_t displayType, int32_t width,
                                                                  int32_t height, DisplayRect& at) {
    const platform::Surface* s = surface.Get();
    // A flipped picture, an empty size or a surface in a format other than the screen's is left to
    // the blit.
    if (!m_pDD || !s || m_bFlip == 1 || width <= 0 || height <= 0) return nullptr;
    const DisplayGeometry g = m_pDD->Geometry();
    if (s->Format() != g.format) return nullptr;
    const Placement p = Prepare(g, stretch, source, displayType);
    // Only where the blit would copy the surface's top-left width x height unchanged, to a
    // place wholly inside the window.
    const DisplayRect d = p.dest.Offset(-g.client.left, -g.client.top);
    const DisplayRect whole{0, 0, width, height};
    // The source clipped to the surface must be exactly its top-left width x height. The
    // destination must be the same size, so nothing is stretched, and lie wholly inside the client
    // area.
    if (p.source.Intersect(s->Bounds()) != whole || d.Width() != width || d.Height() != height ||
        d.Intersect({0, 0, g.client.Width(), g.client.Height()}) != d)
        return nullptr;
    std::shared_ptr<platform::DisplayPicture> picture = m_pDD->NextPicture(g, d);
    // at stays unchanged when the device has no picture to give.
    if (picture) at = d;
    return picture;
}

void CDDraw7Ctx::PresentDirect(std::shared_ptr<platform::DisplayPicture> picture) {
    if (m_pDD && picture) m_pDD->Present(std::move(picture));
}

// The old surface goes first, so a failed Create leaves this object with none.
bool CDDS7Ctx::Create(CDDraw7Ctx& device, int32_t width, int32_t height,
                      std::optional<platform::PixelFormat> format) {
    Release();
    m_surface = device.CreateSurface(width, height, format);
    return m_surface != nullptr;
}

void CDDS7Ctx::ColorFill(uint32_t rgb) {
    if (m_surface) m_surface->Fill(platform::PixelFromRgb(rgb, m_surface->Format()));
}

int CDDS7Ctx::Lock(uint8_t*& bits, int32_t& pitch) {
    if (m_surface && m_surface->Lock(bits, pitch)) return platform::BitsPerPixel(m_surface->Format());
    bits = nullptr;
    pitch = 0;
    return -1;
}

void CDDS7Ctx::Unlock() {
    if (m_surface) m_surface->Unlock();
}

bool CDDS7Ctx::IsUsable() const { return m_surface && !m_surface->IsLost(); }
