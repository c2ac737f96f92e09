#pragma once
// The built-in interface record: the main window's body size, the video view's origin, panel
// sizes, colours, skin-button positions and which optional panels exist. The program carries
// one writable copy; start-up changes a few of its values for the screen and the GPS panel.

#include <cstdint>

#include "ui/Colour.h"

#pragma pack(push, 1)
struct UI_SET_POS {
    int32_t x;
    int32_t y;
};
struct UI_SET_BOX {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct UI_SET {
    uint8_t m_bGpsMap;          // GPS panel, heading icon and map window; map and KML buttons
    uint8_t m_bMapDefault;      // [GoogleMap] Enable when the settings file has none
    uint8_t m_bGsensorButton;   // G-sensor button 1114 shown
    uint8_t m_bGsensorDef;      // [GSensor] Enable default; the G-sensor item starts in the layout
    uint8_t m_bPositionSlider;  // position slider 1088 shown under the video
    UI_SET_BOX m_rcBody;        // main window at start; the height follows the screen
    UI_SET_POS m_ptView;        // video view origin in the medium and small views
    int32_t m_nViewWidth;       // not read: view sizes come from the view-size table
    int32_t m_nViewHeight;      // not read
    int32_t m_nSliderHeight;
    UI_SET_BOX m_rcGridStart;   // first rectangle of the grid item
    UI_SET_POS m_ptMapStart;    // first rectangle of the map item: 300 x 300 from here
    int32_t m_nDockedSliderWidth;
    int32_t m_nGSensorStripHeight;
    UI_SET_BOX m_rcGpsIcon;
    UI_SET_BOX m_rcHeadingIcon;
    COLORREF m_crText;
    COLORREF m_crGridHeaderText;
    COLORREF m_crGridHeaderBk;
    COLORREF m_crProgressBar;
    COLORREF m_crProgressBk;
    COLORREF m_crProgressText;
    COLORREF m_crProgressTextOnBar;
    COLORREF m_crLockedText;
    COLORREF m_crLockedBk;
    COLORREF m_crDamagedText;
    COLORREF m_crDamagedBk;
    COLORREF m_crDisplayBk;
    COLORREF m_crGSensor;
    UI_SET_POS m_ptMinimise;    // button 1015
    UI_SET_POS m_ptExit;        // button 1011
    UI_SET_POS m_ptSkinButtons[15];  // buttons 1112 to 1126 in id order
};
#pragma pack(pop)
static_assert(sizeof(UI_SET) == 5 + 16 + 8 + 8 + 4 + 16 + 8 + 8 + 16 + 16 + 13 * 4 + 8 + 8 + 15 * 8);

// The record as built in; `g_uiSet` starts as a copy of it.
extern const UI_SET kBuiltInUiSet;
extern UI_SET g_uiSet;

// View sizes by view size index: 0 large, 1 medium, 2 small.
struct ViewSize {
    int width;
    int height;
};
inline constexpr ViewSize kViewSizes[3] = {{1280, 720}, {848, 480}, {640, 360}};
inline constexpr int kViewLarge = 0;
inline constexpr int kViewMedium = 1;
inline constexpr int kViewSmall = 2;

// Base widths of the five columns of list 1034.
inline constexpr int kListBaseWidths[5] = {60, 50, 130, 70, 70};
