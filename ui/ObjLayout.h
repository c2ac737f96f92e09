#pragma once
// The layout engine of the main window: one item per panel computes its rectangle from the
// view size, the screen, the interface record and the other items; CObjLayout runs them in a
// fixed order, moves the windows and docks or floats the map and G-sensor windows.

#include <cstdint>

#include "ui/LayoutWindow.h"
#include "ui/Rect.h"
#include "ui/UiSet.h"

class CMainWindowLink;
class CObjLayout;

class CObjLayoutBase {
public:
    virtual ~CObjLayoutBase() = default;
    virtual void CalcLayout() {}

    void Bind(CObjLayout* layout, CMainWindowLink* owner, CLayoutWindow* window, UI_SET* set);
    // Stores the window and moves it to the rectangle.
    void Apply(CLayoutWindow* window);
    void SetInLayout(uint8_t on) { m_bInLayout = on; }
    bool IsInLayout() const { return m_bInLayout != 0; }
    void SetFloatingFlag(uint8_t on) { m_bFloating = on; }
    uint8_t FloatingFlag() const { return m_bFloating; }
    // Null gives 0; else `floats` tells whether the window has a sizing frame, and gives 1.
    int IsFloating(CLayoutWindow* window, uint8_t& floats);
    bool IsDockedVisible(CLayoutWindow* window);
    // Docks (float = 0) or floats the window and keeps the preference; null gives 0.
    int SetFloating(CLayoutWindow* window, uint8_t floatIt);
    void DockWindow(CLayoutWindow* window, CLayoutWindow* parent, bool dock);

    CLayoutWindow* Window() const { return m_pWindow; }
    void SetWindow(CLayoutWindow* window) { m_pWindow = window; }
    const KRect& Rect() const { return m_rc; }
    void SetRect(const KRect& rc) { m_rc = rc; }
    bool Shown() const { return m_bShown != 0; }
    void ShowWindow(bool on);
    float Scale() const { return m_fScale; }
    void SetScale(float scale) { m_fScale = scale; }

protected:
    CObjLayout* m_pLayout = nullptr;
    CMainWindowLink* m_pOwner = nullptr;
    CLayoutWindow* m_pWindow = nullptr;
    UI_SET* m_pSet = nullptr;
    uint8_t m_bFloating = 0;
    uint8_t m_bShown = 0;
    uint8_t m_bInLayout = 0;
    float m_fScale = 1.0f;
    KRect m_rc;
};

class CiBody : public CObjLayoutBase { public: void CalcLayout() override; };
class CiView : public CObjLayoutBase { public: void CalcLayout() override; };
class CiFileGrid : public CObjLayoutBase { public: void CalcLayout() override; };
class CiFileList : public CObjLayoutBase { public: void CalcLayout() override; };
class CiGoogleMap : public CObjLayoutBase { public: void CalcLayout() override; };
class CiGSensor : public CObjLayoutBase { public: void CalcLayout() override; };
class CiProgressBar : public CObjLayoutBase { public: void CalcLayout() override; };
class CiSliderBar : public CObjLayoutBase { public: void CalcLayout() override; };
class CiButton : public CObjLayoutBase {
public:
    void CalcLayout() override;
    void SetRepeatState(int32_t state);
    int32_t RepeatState() const { return m_nRepeat; }

private:
    int32_t m_nRepeat = 0;
};

class CObjLayout {
public:
    explicit CObjLayout(UI_SET* set = &g_uiSet, CMainWindowLink* owner = nullptr);

    // Once, from the main window's initialisation, after the skin buttons exist.
    void Build(CMainWindowLink* owner, CLayoutWindows* windows);
    // After any change of view size, window, docking or screen; dock = true re-evaluates the
    // docking of the map and G-sensor windows.
    virtual void Relayout(bool dock);
    virtual void PlaceVolumeControls();
    virtual void Refresh();
    void ReloadTooltips();
    void MoveCtrl(CLayoutWindow* window, int x, int y, int width, int height);
    static int SkinButtonId(int index) { return 1112 + index; }

    CiBody m_Body;
    CiView m_View;
    CiFileGrid m_Grid;
    CiFileList m_List;
    CiGoogleMap m_Map;
    CiGSensor m_GSensor;
    CiProgressBar m_Progress;
    CiSliderBar m_Slider;
    CiButton m_Buttons;

    UI_SET* Set() const { return m_pSet; }
    CMainWindowLink* Owner() const { return m_pOwner; }
    CLayoutWindows* Windows() const { return m_pWindows; }
    CLayoutWindow* Find(int id) const;
    // The main window's window rectangle on the screen.
    KRect MainRect() const;
    // The main window's width and height in view `view`, as a layout would make them; nothing
    // moves.
    KRect BodyRectFor(int view);
    int ListWidth(int column) const { return m_nListWidths[column]; }
    void SetListWidths(const int widths[5]);
    int MapDockState() const { return m_nMapDockState; }
    int GSensorDockState() const { return m_nGSensorDockState; }
    CObjLayoutBase& GroupMember(int group, int index) { return m_Table[10 * group + index]; }
    int GroupSize(int group) const { return m_nGroupSizes[group]; }
    // Last place sum of the speed-unit buttons 1119 and 1120.
    int32_t& UnitButtonSum(int id) { return id == 1119 ? m_nLastSum1119 : m_nLastSum1120; }

private:
    void AddToolTips(bool withKml);
    void DockingStep(CObjLayoutBase& item, int windowId, int& dockState);
    void BindGroups();

    UI_SET* m_pSet;
    CMainWindowLink* m_pOwner = nullptr;
    CLayoutWindows* m_pWindows = nullptr;
    int32_t m_nGroupSizes[5] = {2, 3, 4, 5, 7};
    CObjLayoutBase m_Table[100];

    int32_t m_nLastViewWidth = 0;
    int32_t m_nLastGridHeight = 0;
    int32_t m_nLastSum1119 = 0;
    int32_t m_nLastSum1120 = 0;
    int32_t m_nMapDockState = 0;      // 0 none, 1 docked by the layout, 2 undocked by it
    int32_t m_nGSensorDockState = 0;
    int32_t m_nListWidths[5] = {60, 50, 130, 70, 70};
    bool m_bUpdatesLocked = false;
};

// The members of the button groups, in the order the placement counts them.
inline constexpr int kLayoutGroups[5][7] = {
    {1011, 1015},
    {1116, 1117, 1118},
    {1095, 1001, 1002, 1096},
    {32786, 1004, 1003, 1112, 1014},
    {1126, 1125, 1124, 1115, 1114, 1121, 1113},
};
