#pragma once
// The video context of one display channel: decodes the MJPEG frames the player hands on,
// scales each once in software (bicubic) to the size it will have in the window, lets the
// on-screen text draw onto it, and puts it on the screen through the channel's display
// device. Where the picture goes into the window unchanged, the scaler writes straight into
// the window's next picture, which is handed over by reference; where it must be turned or
// stretched, into the channel's surface, which is blitted. It keeps the last frame so a redraw
// can show it again.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CritSecs.h"
#include "engine/output/DDraw7Ctx.h"
#include "engine/base/DisplayFrame.h"
#include "platform/DisplayWindow.h"
#include "engine/base/CMyThread.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform {
class SurfaceDC;
}

// What the video context needs of the source control object that owns its channel. Called on
// the thread that renders, under the render lock.
class CVideoCtxOwner {
public:
    virtual ~CVideoCtxOwner() = default;

    // The position report for a frame drawn or redrawn (the record's GPS key).
    virtual void PostPosition(uint32_t frameKey) = 0;
    // A new GPS record for the windows: with a fix, the record's values; without, zeros.
    virtual void PostGpsFix(uint32_t frameKey, bool valid, double latitude, double longitude,
                            double speed, double direction) = 0;
    virtual int32_t GetSnapshotRequest(int index) const = 0;
    virtual int32_t GetSnapshotCountdown() const = 0;
    virtual void SetSnapshotCountdown(int32_t count) = 0;
    virtual uint8_t GetFlip() const = 0;
    // The speed label set now (1, normal speed, unless the owner keeps one).
    virtual int32_t GetSpeedLabel() const { return 1; }
    // 1: the picture fills the full-screen window; 0: it keeps its aspect.
    virtual uint8_t GetStretch() const = 0;
    virtual void SetDecodedFrameSize(uint32_t width, uint32_t height) = 0;
    virtual void SetShownPictureSize(uint32_t width, uint32_t height) = 0;
    // The part of a decoded frame that the display path shows.
    virtual platform::DisplayRect GetVideoRect() const = 0;
    // Draws the on-screen text onto the surface after the picture is on it, before it is shown.
    virtual void DrawOsd(int index, platform::SurfaceDC& dc, const DisplayFrame& frame,
                         int32_t speedLabel, uint32_t decodedWidth, uint32_t decodedHeight) = 0;
};

// An owner whose reports go nowhere and whose flags read 0; the video rectangle follows the
// decoded size as the source control object's does (5 pixels cut on the right).
class CVideoCtxNullOwner : public CVideoCtxOwner {
public:
    void PostPosition(uint32_t) override {}
    void PostGpsFix(uint32_t, bool, double, double, double, double) override {}
    int32_t GetSnapshotRequest(int) const override { return 0; }
    int32_t GetSnapshotCountdown() const override { return 0; }
    void SetSnapshotCountdown(int32_t) override {}
    uint8_t GetFlip() const override { return 0; }
    uint8_t GetStretch() const override { return 0; }
    void SetDecodedFrameSize(uint32_t width, uint32_t height) override {
        m_nDecodedWidth = static_cast<int32_t>(width);
        m_nDecodedHeight = static_cast<int32_t>(height);
    }
    void SetShownPictureSize(uint32_t, uint32_t) override {}
    platform::DisplayRect GetVideoRect() const override {
        return {0, 0, m_nDecodedWidth - 5, m_nDecodedHeight};
    }
    void DrawOsd(int, platform::SurfaceDC&, const DisplayFrame&, int32_t, uint32_t, uint32_t) override {}

private:
    int32_t m_nDecodedWidth = 0;
    int32_t m_nDecodedHeight = 0;
};

class CVideoCtx : public CMyThread, public CCritSecs {
public:
    // The render uses request index 1 of the owner's on-screen text and snapshot state.
    static constexpr int kOsdIndex = 1;

    // Without an owner, a null owner stands in.
    explicit CVideoCtx(CVideoCtxOwner* owner);
    ~CVideoCtx() override;

    // Makes the display device and surface when missing, and the decoder once.
    bool Init(std::shared_ptr<platform::DisplayWindow> window);
    // The MJPEG decoding context (null when there is no decoder); one that failed to open
    // is returned all the same, and every frame then fails to decode.
    AVCodecContext* OpenDecoder();
    // Makes the device anew for the window, with a black surface of the screen's size.
    bool InitDirectDraw(std::shared_ptr<platform::DisplayWindow> window);
    // Keeps the frame and shows it: 0 shown, 1 not decoded or not scaled (the surface and
    // the window then stay as they were).
    int RenderFrame(const DisplayFrame& frame);
    // Shows the kept frame again. Returns 0 at once when another thread holds the render
    // lock, which then shows it again once it lets the lock go; with no kept frame it fills `fillRect` of the window (client coordinates) black
    // when one is given, and returns 1.
    int Refresh(const platform::DisplayRect* fillRect = nullptr);
    // No kept frame, so that a redraw does not show a frame of another file.
    void ForgetFrame();

    // Its thread is never started.
    int Process() override { return 0; }

    // The display type of the last frame shown; read it where frames are rendered.
    uint8_t GetDisplayType() const { return m_nDisplayType; }
    // A kept frame exists.
    bool HasKeptFrame();
    CDDraw7Ctx& GetDevice() { return m_ddraw; }
    CDDS7Ctx& GetMainSurface() { return m_mainSurface; }

private:
    // What the scaler was built for; a change of any of it builds it again.
    struct ScalerKey {
        int32_t windowWidth = -1, windowHeight = -1;
        int32_t decodedWidth = -1, decodedHeight = -1;
        int decodedFormat = -1;
        uint32_t surfaceGeneration = 0;
        bool operator==(const ScalerKey&) const = default;
    };

    bool KeepBytes(const DisplayFrame& frame);
    int RenderKept();
    bool ProcMJPEGVop2(int32_t& width, int32_t& height);
    bool Decode();
    void ScaleInBands(int32_t decodedHeight, uint8_t* const dst[4], const int dstStride[4]);
    bool Init_FFM_Buf(const platform::DisplayGeometry& geometry, platform::DisplayRect rect);

    CVideoCtxOwner* m_pOwner;
    std::unique_ptr<CVideoCtxNullOwner> m_pNullOwner;
    CDDraw7Ctx m_ddraw;
    CDDS7Ctx m_mainSurface;
    std::shared_ptr<platform::DisplayWindow> m_hWnd;

    AVCodecContext* m_pCodecCtx = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    // The kept frame's bytes, followed by the zero padding the decoder reads past the end.
    AVBufferRef* m_pPacketBuf = nullptr;
    int m_nPacketSize = 0;
    SwsContext* m_pSws = nullptr;
    // Where the scaler works in two steps: the picture scaled in its own YUV format into
    // m_pScaledYuv (4:2:2 where the chroma has half the height or a quarter of the width),
    // then converted at that size into the surface's format.
    SwsContext* m_pSwsToRgb = nullptr;
    uint8_t* m_pScaledYuv[4] = {};
    int m_nScaledYuvPitch[4] = {};
    int m_nScaledChromaShift = 0;
    ScalerKey m_scalerKey;
    bool m_bHaveScalerKey = false;
    // Counts main surfaces made, so the scaler follows a surface made anew.
    uint32_t m_nSurfaceGeneration = 0;

    // The size the scaler makes.
    int32_t m_nScaledWidth = 0;
    int32_t m_nScaledHeight = 0;
    // The window picture the scaler wrote this frame into, and where, until it is presented.
    std::shared_ptr<platform::DisplayPicture> m_direct;
    platform::DisplayRect m_directRect;

    int32_t m_nVideoWidth = 1280;
    int32_t m_nVideoHeight = 720;
    uint8_t m_nDisplayType = kDisplayOther;
    DisplayFrame m_kept{};
    std::atomic<bool> m_bRedrawAsked{false};
};
