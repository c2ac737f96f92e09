#pragma once
// The display device of one display channel (`CDDraw7Ctx`) and one of its surfaces
// (`CDDS7Ctx`): the front picture of the display window, an off-screen surface into which the
// video context scales each picture, and the blit that decides where in the window the picture
// goes (letterboxing and pillarboxing per picture format, the full-screen aspect and stretch
// rules), which part of the surface is shown, and whether it is turned by 180 degrees.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/DisplayDevice.h"
#include "platform/DisplayWindow.h"
#include "platform/Surface.h"

// Display types by decoded picture size.
inline constexpr uint8_t kDisplayOther = 0;
inline constexpr uint8_t kDisplay640x480 = 1;
inline constexpr uint8_t kDisplay1280x720 = 2;
// Two 640 x 480 pictures side by side, always shown whole.
inline constexpr uint8_t kDisplay1280x480 = 3;
inline constexpr uint8_t kDisplay720x480 = 4;
inline constexpr uint8_t kDisplay720x576 = 5;
inline constexpr uint8_t kDisplay640x390 = 6;
inline constexpr uint8_t kDisplay640x360 = 7;

uint8_t DisplayTypeOf(int32_t width, int32_t height);

class CDDS7Ctx;

class CDDraw7Ctx {
public:
    // Every device of the Linux display is a CPU device; the choice is kept as it was made.
    enum class DeviceChoice : uint8_t { kDefault, kEmulationOnly };

    struct Placement {
        // Where the picture goes, in screen coordinates.
        platform::DisplayRect dest;
        // Which part of the surface is shown.
        platform::DisplayRect source;
    };

    CDDraw7Ctx() = default;
    CDDraw7Ctx(const CDDraw7Ctx&) = delete;
    CDDraw7Ctx& operator=(const CDDraw7Ctx&) = delete;
    virtual ~CDDraw7Ctx();

    // Releases what exists and makes the device and its primary surface for the window.
    // On failure everything made is released, the window is cleared and false returned.
    bool Create(std::shared_ptr<platform::DisplayWindow> window, DeviceChoice choice);
    void Release();
    bool HasDevice() const { return m_pDD != nullptr; }
    const std::shared_ptr<platform::DisplayWindow>& GetWindow() const { return m_hWnd; }
    DeviceChoice GetDeviceChoice() const { return m_choice; }
    // One reading of the window and its screen (empty without a device).
    platform::DisplayGeometry Geometry() const;

    // An off-screen surface; without a format, in the screen's. Null on failure; the result
    // is traced either way.
    std::shared_ptr<platform::Surface> CreateSurface(int32_t width, int32_t height,
                                                     std::optional<platform::PixelFormat> format);
    // Fills the whole front picture black.
    void ClearPrimary();
    // Puts the surface's source rectangle into the window by the placement rules; the flip
    // flag turns it by 180 degrees. The blit's own result is not examined.
    void Blit(CDDS7Ctx& surface, uint8_t stretch, const platform::DisplayRect& source,
              uint8_t displayType);
    // The window's next picture, for a picture of `width` x `height` to be put straight into
    // at its place instead of being blitted from the surface's top-left corner: only when
    // that blit would be a plain copy (not turned, not stretched, wholly inside the window).
    // Then `at` is its rectangle in the picture (client coordinates) and the rest of the
    // picture shows what the window showed; the caller fills `at` and presents it. Null
    // otherwise, and the caller blits. Either way the bookkeeping of a blit is done.
    std::shared_ptr<platform::DisplayPicture> BeginDirect(const CDDS7Ctx& surface, uint8_t stretch,
                                                          const platform::DisplayRect& source,
                                                          uint8_t displayType, int32_t width,
                                                          int32_t height, platform::DisplayRect& at);
    void PresentDirect(std::shared_ptr<platform::DisplayPicture> picture);
    // Fills a rectangle of the window (client coordinates) black and shows it.
    void FillWindow(const platform::DisplayRect& clientRect);
    bool RestoreAll();

    // The placement rules alone: destination and source rectangles for a window as read in
    // `geometry`, the stretch flag, the source rectangle asked for and the display type.
    static Placement Place(const platform::DisplayGeometry& geometry, uint8_t stretch,
                           platform::DisplayRect source, uint8_t displayType);

    uint8_t m_nLastType = 0;
    uint8_t m_bLastStretch = 1;
    // Set by the video context from the owner's flip flag before each frame.
    uint8_t m_bFlip = 0;
    // The window's client area in screen coordinates, as the last blit read it.
    platform::DisplayRect m_rcWindow;

private:
    // What a blit does before it copies: notes the window, clears the front picture when the
    // display type or the full-screen stretch changed, and places the picture.
    Placement Prepare(const platform::DisplayGeometry& geometry, uint8_t stretch,
                      const platform::DisplayRect& source, uint8_t displayType);

    std::shared_ptr<platform::DisplayWindow> m_hWnd;
    std::unique_ptr<platform::DisplayDevice> m_pDD;
    DeviceChoice m_choice = DeviceChoice::kDefault;
};

class CDDS7Ctx {
public:
    CDDS7Ctx() = default;
    CDDS7Ctx(const CDDS7Ctx&) = delete;
    CDDS7Ctx& operator=(const CDDS7Ctx&) = delete;
    virtual ~CDDS7Ctx() = default;

    // Releases its surface and makes a new one on the device.
    bool Create(CDDraw7Ctx& device, int32_t width, int32_t height,
                std::optional<platform::PixelFormat> format);
    void Release() { m_surface.reset(); }
    bool IsCreated() const { return m_surface != nullptr; }
    platform::Surface* Get() const { return m_surface.get(); }

    // Fills the whole surface with a colour given as 0x00RRGGBB.
    void ColorFill(uint32_t rgb);
    // The whole surface: returns its bits per pixel with its address and pitch, or -1 with
    // null and 0. The caller unlocks.
    int Lock(uint8_t*& bits, int32_t& pitch);
    void Unlock();
    // The surface exists and is not lost.
    bool IsUsable() const;

private:
    std::shared_ptr<platform::Surface> m_surface;
};
