#include "engine/output/VideoCtx.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Trace.h"
#include "platform/gui/SurfaceDC.h"

namespace {

// The decoder gives full-range ("J") YUV formats; the scaler wants the plain format with the
// range set apart.
AVPixelFormat PlainFormat(AVPixelFormat f, bool& fullRange) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
        default: return f;
    }
}

// How many times the chroma planes are halved in height.
int ChromaShift(AVPixelFormat f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d ? d->log2_chroma_h : 0;
}

// The format the picture is scaled into before its conversion at the final size: the
// decoder's own, except that chroma of half height or of a quarter width goes to 4:2:2.
AVPixelFormat ScaledFormat(AVPixelFormat plain) {
    switch (plain) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV440P:
        case AV_PIX_FMT_YUV411P: return AV_PIX_FMT_YUV422P;
        default: return plain;
    }
}

// The planes' pointers moved down to a picture line: the chroma planes (1 and 2) by their own
// height, `chromaShift` times halved.
void AtLine(const uint8_t* const planes[4], const int pitch[4], int line, int chromaShift,
            const uint8_t* out[4]) {
    for (int i = 0; i < 4; ++i) {
        const int row = (i == 1 || i == 2) ? line >> chromaShift : line;
        out[i] = planes[i] ? planes[i] + ptrdiff_t{row} * pitch[i] : nullptr;
    }
}

// Marks the scaler's input as full range ("J" formats) and, for a YUV output, its output too.
void SetFullRange(SwsContext* sws, bool output) {
    int *invTable, *table, srcRange, dstRange, brightness, contrast, saturation;
    sws_getColorspaceDetails(sws, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                             &saturation);
    sws_setColorspaceDetails(sws, invTable, 1, table, output ? 1 : dstRange, brightness, contrast,
                             saturation);
}

// Room for a typical frame, so the kept bytes are rarely reallocated.
constexpr size_t kPacketReserve = 512 * 1024;

}  // namespace

CVideoCtx::CVideoCtx(CVideoCtxOwner* owner) : m_pOwner(owner) {
    if (!m_pOwner) {
        m_pNullOwner = std::make_unique<CVideoCtxNullOwner>();
        m_pOwner = m_pNullOwner.get();
    }
}

CVideoCtx::~CVideoCtx() {
    m_mainSurface.Release();
    m_ddraw.Release();
    av_packet_free(&m_pPacket);
    sws_freeContext(m_pSws);
    sws_freeContext(m_pSwsToRgb);
    av_freep(&m_pScaledYuv[0]);
    av_frame_free(&m_pFrame);
    avcodec_free_context(&m_pCodecCtx);
    av_buffer_unref(&m_pPacketBuf);
}

bool CVideoCtx::Init(std::shared_ptr<platform::DisplayWindow> window) {
    std::lock_guard<CCritSecs> lock(*this);
    if (!m_ddraw.HasDevice() || !m_mainSurface.IsCreated()) {
        if (!InitDirectDraw(std::move(window))) return false;
    }
    if (!m_pCodecCtx) {
        m_pCodecCtx = OpenDecoder();
        if (!m_pCodecCtx) return false;
        m_pFrame = av_frame_alloc();
        m_pPacket = av_packet_alloc();
    }
    return m_pFrame && m_pPacket;
}

AVCodecContext* CVideoCtx::OpenDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        platform::DebuggerOutput("CVideoCtx: avcodec_find_decoder() Failed...\n");
        return nullptr;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->width = 0;
    ctx->height = 0;
    // One frame in, one picture out, on the calling thread.
    ctx->thread_count = 1;
    // The Xvid inverse DCT has a vector form that takes about a third less time per picture
    // than the default one, and its pictures differ from it by about one level in 5000.
    ctx->idct_algo = FF_IDCT_XVID;
    // A damaged frame (cut short, say) fails instead of being shown half grey.
    ctx->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        platform::DebuggerOutput("CVideoCtx:avcodec_open() Failed...\n");
    return ctx;
}

bool CVideoCtx::InitDirectDraw(std::shared_ptr<platform::DisplayWindow> window) {
    std::lock_guard<CCritSecs> lock(*this);
    // Linux records no browser version; an unknown version chooses the emulation-only device.
    platform::DebuggerOutput("Detect IE Version failure\n");
    m_mainSurface.Release();
    m_ddraw.Release();
    m_hWnd = std::move(window);
    if (!m_ddraw.Create(m_hWnd, CDDraw7Ctx::DeviceChoice::kEmulationOnly)) {
        platform::DebuggerOutput("CVideoCtx: can't create DirectDraw Object...\n");
        return false;
    }
    const platform::DisplayGeometry g = m_ddraw.Geometry();
    if (!m_mainSurface.Create(m_ddraw, g.screenWidth, g.screenHeight, std::nullopt)) return false;
    ++m_nSurfaceGeneration;
    m_mainSurface.ColorFill(0);
    return true;
}

int CVideoCtx::RenderFrame(const DisplayFrame& frame) {
    int shown = 1;
    {
        std::lock_guard<CCritSecs> lock(*this);
        m_kept = frame;
        KeepBytes(frame);
        shown = RenderKept();
    }
    // A redraw asked for while this frame was drawn may be the last one asked for (the
    // rewind's frame at the end of the list): it is made now, with the label set meanwhile.
    if (m_bRedrawAsked.exchange(false)) Refresh();
    return shown;
}

int CVideoCtx::Refresh(const platform::DisplayRect* fillRect) {
    // Asked before the lock is tried, so the thread that holds it sees the request after it.
    m_bRedrawAsked = true;
    std::unique_lock<CCritSecs> lock(*this, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    m_bRedrawAsked = false;
    if (m_kept.nSize != 0) {
        // The kept frame is shown at the speed set now: a pause that returned to normal speed
        // leaves no speed text on the still picture.
        m_kept.nSpeedLabel = m_pOwner->GetSpeedLabel();
        return RenderKept();
    }
    if (m_mainSurface.IsCreated() && m_ddraw.HasDevice() && !m_mainSurface.IsUsable() &&
        !m_ddraw.RestoreAll()) {
        platform::DebuggerOutput("CVideoCtx: DirectDraw Restore() Failed...\n");
        InitDirectDraw(m_hWnd);
    }
    if (fillRect) m_ddraw.FillWindow(*fillRect);
    return 1;
}

bool CVideoCtx::HasKeptFrame() {
    std::lock_guard<CCritSecs> lock(*this);
    return m_kept.nSize != 0;
}

void CVideoCtx::ForgetFrame() {
    std::lock_guard<CCritSecs> lock(*this);
    m_kept.nSize = 0;
}

// The bytes are copied so that a redraw decodes what was shown even after the player has
// reused its data area, and so that they carry the decoder's zero padding.
bool CVideoCtx::KeepBytes(const DisplayFrame& frame) {
    m_nPacketSize = 0;
    if (!frame.pData || frame.nSize == 0 ||
        frame.nSize > static_cast<uint32_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return false;
    const size_t need = size_t{frame.nSize} + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!m_pPacketBuf || m_pPacketBuf->size < need || !av_buffer_is_writable(m_pPacketBuf)) {
        av_buffer_unref(&m_pPacketBuf);
        m_pPacketBuf = av_buffer_alloc(std::max(need, kPacketReserve));
        if (!m_pPacketBuf) return false;
    }
    memcpy(m_pPacketBuf->data, frame.pData, frame.nSize);
    memset(m_pPacketBuf->data + frame.nSize, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_nPacketSize = static_cast<int>(frame.nSize);
    return true;
}

int CVideoCtx::RenderKept() {
    m_pOwner->PostPosition(m_kept.nGpsKey);
    if (m_pOwner->GetSnapshotRequest(kOsdIndex) == 1) m_pOwner->SetSnapshotCountdown(2);

    int32_t width = 0, height = 0;
    if (!ProcMJPEGVop2(width, height)) {
        m_direct.reset();  // never shown half made
        return 1;
    }
    if (int32_t n = m_pOwner->GetSnapshotCountdown(); n != 0) m_pOwner->SetSnapshotCountdown(n - 1);
    m_nDisplayType = DisplayTypeOf(width, height);

    // The on-screen text and the snapshot see the bytes that were decoded.
    DisplayFrame shown = m_kept;
    shown.pData = m_pPacketBuf->data;
    auto drawOsd = [&](uint8_t* bits, int32_t w, int32_t h, int32_t pitch, platform::PixelFormat f) {
        platform::SurfaceDC dc(bits, w, h, pitch, f);
        m_pOwner->DrawOsd(kOsdIndex, dc, shown, shown.nSpeedLabel, static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height));
        dc.End();
    };
    if (m_direct) {
        // The text goes onto the picture where the scaler put it, as it would onto the
        // surface's corner that the blit copies.
        platform::PixelBuffer& p = m_direct->pixels;
        const platform::DisplayRect& at = m_directRect;
        drawOsd(p.Row(at.top) + at.left * platform::BytesPerPixel(p.Format()), at.Width(), at.Height(),
                p.Pitch(), p.Format());
        m_ddraw.PresentDirect(std::move(m_direct));
        m_direct.reset();
        return 0;
    }
    uint8_t* bits = nullptr;
    int32_t pitch = 0;
    if (m_mainSurface.Lock(bits, pitch) > 0) {
        const platform::Surface* s = m_mainSurface.Get();
        drawOsd(bits, s->Width(), s->Height(), pitch, s->Format());
        m_mainSurface.Unlock();
    }
    m_ddraw.Blit(m_mainSurface, m_pOwner->GetStretch(), m_pOwner->GetVideoRect(), m_nDisplayType);
    return 0;
}

bool CVideoCtx::Decode() {
    if (!m_pCodecCtx || !m_pFrame || !m_pPacket) return false;
    if (!m_kept.pData || m_kept.nSize == 0 || m_nPacketSize == 0) return false;
    m_pPacket->buf = av_buffer_ref(m_pPacketBuf);
    if (!m_pPacket->buf) return false;
    m_pPacket->data = m_pPacketBuf->data;
    m_pPacket->size = m_nPacketSize;
    int r = avcodec_send_packet(m_pCodecCtx, m_pPacket);
    av_packet_unref(m_pPacket);
    if (r < 0) return false;
    r = avcodec_receive_frame(m_pCodecCtx, m_pFrame);
    return r == 0 && m_pFrame->width > 0 && m_pFrame->height > 0;
}

bool CVideoCtx::ProcMJPEGVop2(int32_t& width, int32_t& height) {
    const DisplayFrame& f = m_kept;
    if (f.nGpsStatus == kGpsFix)
        m_pOwner->PostGpsFix(f.nGpsKey, true, f.dLatitude, f.dLongitude, f.dSpeed, f.dDirection);
    else if (f.nGpsStatus == kGpsNoFix)
        m_pOwner->PostGpsFix(f.nGpsKey, false, 0, 0, 0, 0);

    const bool decoded = Decode();
    m_ddraw.m_bFlip = m_pOwner->GetFlip();
    if (!decoded) return false;

    const int32_t dw = m_pFrame->width, dh = m_pFrame->height;
    if (m_nVideoWidth != dw && m_nVideoHeight != dh) m_ddraw.ClearPrimary();
    m_nVideoWidth = dw;
    m_nVideoHeight = dh;
    m_pOwner->SetDecodedFrameSize(static_cast<uint32_t>(dw), static_cast<uint32_t>(dh));

    // A surface that is missing, or lost and not restorable, is made anew before the scaler
    // is set up for it. The picture goes into it at the surface's top-left like into the old
    // one, so the source rectangle stays the decoded picture: a 16:9 box around a narrower
    // picture would show the new surface's black beside it, squeezing the picture.
    if (!m_mainSurface.IsCreated() || (!m_mainSurface.IsUsable() && !m_ddraw.RestoreAll())) {
        if (!InitDirectDraw(m_hWnd)) return false;
    }

    const platform::DisplayGeometry g = m_ddraw.Geometry();
    const ScalerKey key{g.client.Width(), g.client.Height(), dw, dh, m_pFrame->format,
                        m_nSurfaceGeneration};
    if (!m_bHaveScalerKey || !(key == m_scalerKey) || m_pOwner->GetSnapshotCountdown() != 0) {
        platform::DebuggerOutput("if (!Init_FFM_Buf())\n");
        m_mainSurface.ColorFill(0);
        m_scalerKey = key;
        m_bHaveScalerKey = true;
        platform::DisplayRect rect = g.fullScreen ? platform::DisplayRect{0, 0, dw, dh} : g.client;
        if (!Init_FFM_Buf(g, rect)) return false;
    }
    if (!m_pSws) return false;  // the last set-up for these sizes failed

    // Where the blit would only copy the scaled picture into the window, the scaler writes
    // straight into the window's next picture; otherwise into the surface, to be blitted.
    m_direct = m_ddraw.BeginDirect(m_mainSurface, m_pOwner->GetStretch(), m_pOwner->GetVideoRect(),
                                   DisplayTypeOf(dw, dh), m_nScaledWidth, m_nScaledHeight, m_directRect);
    uint8_t* bits = nullptr;
    int32_t pitch = 0;
    int bpp = -1;
    if (m_direct) {
        platform::PixelBuffer& p = m_direct->pixels;
        bpp = platform::BitsPerPixel(p.Format());
        bits = p.Row(m_directRect.top) + m_directRect.left * (bpp / 8);
        pitch = p.Pitch();
    } else {
        bpp = m_mainSurface.Lock(bits, pitch);
    }
    const bool scaled = bpp == 16 || bpp == 32;
    if (scaled) {
        uint8_t* dst[4] = {bits, nullptr, nullptr, nullptr};
        int dstStride[4] = {pitch, 0, 0, 0};
        if (m_pSwsToRgb) {
            ScaleInBands(dh, dst, dstStride);
        } else {
            sws_scale(m_pSws, m_pFrame->data, m_pFrame->linesize, 0, dh, dst, dstStride);
        }
    }
    if (!m_direct) m_mainSurface.Unlock();
    width = dw;
    height = dh;
    return scaled;
}

// The picture is scaled a band of decoded lines at a time and each band of scaled lines is
// converted at once, while it is still in the cache, instead of the whole scaled picture
// going out to memory and coming back.
void CVideoCtx::ScaleInBands(int32_t decodedHeight, uint8_t* const dst[4], const int dstStride[4]) {
    constexpr int kBand = 32;  // decoded lines; even, for pictures with half-height chroma
    const int chromaShift = ChromaShift(static_cast<AVPixelFormat>(m_pFrame->format));
    int scaled = 0;
    for (int y = 0; y < decodedHeight; y += kBand) {
        const int n = std::min(kBand, decodedHeight - y);
        const uint8_t* in[4];
        AtLine(m_pFrame->data, m_pFrame->linesize, y, chromaShift, in);
        const int made = sws_scale(m_pSws, in, m_pFrame->linesize, y, n, m_pScaledYuv, m_nScaledYuvPitch);
        if (made <= 0) continue;
        const uint8_t* band[4];
        AtLine(m_pScaledYuv, m_nScaledYuvPitch, scaled, m_nScaledChromaShift, band);
        sws_scale(m_pSwsToRgb, band, m_nScaledYuvPitch, scaled, made, dst, dstStride);
        scaled += made;
    }
}

bool CVideoCtx::Init_FFM_Buf(const platform::DisplayGeometry& g, platform::DisplayRect rc) {
    const int32_t dw = m_pFrame->width, dh = m_pFrame->height;
    const int32_t w = rc.Width(), h = rc.Height();
    // Fit the rectangle to the picture's aspect: pillarbox by e / 2, or letterbox to f high.
    auto fit = [&](int32_t e, int32_t f) {
        if (e / 2 < 1) {
            if (int32_t v = (h - f) / 2; v > 0) {
                rc.top += v;
                rc.bottom -= v;
            }
        } else {
            rc.left += e / 2;
            rc.right -= e / 2;
        }
    };
    if (dw == 640 && dh == 480) {
        int32_t e = (w - h / 3 * 4) / 2;
        rc.left += e;
        rc.right -= e;
    } else if (dw == 1280 && dh == 720) {
        fit(w - h / 9 * 16, w / 16 * 9);
    } else if (dw == 720 && dh == 480) {
        fit(w - h / 2 * 3, w / 3 * 2);
    } else if (dw == 720 && dh == 576) {
        fit(w - h / 4 * 5, w / 5 * 2 * 2);
    }

    // Scaled down to the size it will have on the screen, never enlarged.
    int32_t tw = std::min(dw, rc.Width());
    int32_t th = std::min(dh, rc.Height());
    if (g.fullScreen && (g.screenWidth < dw || g.screenHeight < dh)) {
        tw = g.screenWidth;
        th = g.screenHeight;
        platform::DebuggerPrintf("TEST FULL VIEW sws_width = %d,sws_height = %d\n", tw, th);
    }
    // Bounded by the surface too, so that no window size makes the scaler write outside it.
    const platform::Surface* s = m_mainSurface.Get();
    tw = std::clamp(tw, 0, s ? s->Width() : 0);
    th = std::clamp(th, 0, s ? s->Height() : 0);

    sws_freeContext(m_pSws);
    m_pSws = nullptr;
    sws_freeContext(m_pSwsToRgb);
    m_pSwsToRgb = nullptr;
    av_freep(&m_pScaledYuv[0]);
    m_nScaledWidth = tw;
    m_nScaledHeight = th;
    m_pOwner->SetShownPictureSize(static_cast<uint32_t>(tw), static_cast<uint32_t>(th));

    uint8_t* bits = nullptr;
    int32_t pitch = 0;
    const int bpp = m_mainSurface.Lock(bits, pitch);
    m_mainSurface.Unlock();
    const AVPixelFormat dst = bpp == 16   ? AV_PIX_FMT_RGB565LE
                              : bpp == 32 ? AV_PIX_FMT_BGRA
                                          : AV_PIX_FMT_NONE;
    if (dst != AV_PIX_FMT_NONE && tw > 0 && th > 0) {
        bool fullRange = m_pFrame->color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat src = PlainFormat(static_cast<AVPixelFormat>(m_pFrame->format), fullRange);
        // The scaled conversion straight into RGB runs a slow generic row filter; scaling in
        // the decoder's YUV format and then converting at the final size does the same
        // filtering in vector code and leaves about half the work.
        // The converter repeats each chroma sample over the pixels it covers, which is close
        // enough across a line but not over two lines: chroma of half height is brought to
        // full height by the bicubic scaler first.
        const AVPixelFormat scaled = ScaledFormat(src);
        m_nScaledChromaShift = ChromaShift(scaled);
        m_pSws = sws_getContext(dw, dh, src, tw, th, scaled, SWS_BICUBIC, nullptr, nullptr, nullptr);
        m_pSwsToRgb = sws_getContext(tw, th, scaled, tw, th, dst, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m_pSws || !m_pSwsToRgb ||
            av_image_alloc(m_pScaledYuv, m_nScaledYuvPitch, tw, th, scaled, platform::PixelBuffer::kAlign) < 0) {
            sws_freeContext(m_pSws);
            sws_freeContext(m_pSwsToRgb);
            m_pSwsToRgb = nullptr;
            m_pSws = sws_getContext(dw, dh, src, tw, th, dst, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (m_pSws && fullRange) SetFullRange(m_pSws, false);
        } else if (fullRange) {
            SetFullRange(m_pSws, true);
            SetFullRange(m_pSwsToRgb, false);
        }
    }
    if (!m_pSws) {
        platform::DebuggerOutput("CVideoCtx: Cannot init context!\n");
        return false;
    }
    return true;
}
