/*
 * Lays out the main window's panels: each item computes its rectangle from the owner's view size
 * and screen flags, the shared UI_SET record and the rectangles other items already hold, then
 * moves its window. Build runs once. It binds every item and button-group slot to its window, sets
 * colours, tooltips and the screen rule, and ends with a full Relayout. Relayout calls the items
 * in a fixed order, because later items read earlier results. For example, the list reads the view
 * and the G-sensor strip, and the body reads the list's bottom. It also docks or floats the map
 * and G-sensor windows and tracks that in two dock states.
 */
#include "ui/ObjLayout.h"

#include <QWidget>

#include <algorithm>

#include "ui/ColorListCtrl.h"
#include "ui/CtrlIds.h"
#include "ui/GridCtrl.h"
#include "ui/MainWindowLink.h"
#include "ui/ScreenSize.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiText.h"

namespace {

// The part of the record's bottom rows that the buttons are placed for.
constexpr int kDesignBodyHeight = 752;
// Extra height of a floating G-sensor window over its strip: the caption.
constexpr int kGSensorCaption = 25;
// Gap, in the large view, between the bottom edge used for the strip and the strip's bottom: top =
// bottom - 48 - previous height.
constexpr int kGSensorLargeGap = 48;

// Visibility and skin rule for one skin button. Entry i must describe button SkinButtonId(i), that
// is 1112 + i, because CiButton::CalcLayout finds the window by index and reads its place from
// m_ptSkinButtons[i].
struct SkinButtonRule {
    int id;
    int bitmap;
    // kNo, and a flag that is off, leave the button's visibility as it was; only kNotSmallScreen
    // can hide a button.
    enum Shown { kYes, kNo, kGSensorFlag, kGpsFlag, kNotSmallScreen } shown;
};
constexpr SkinButtonRule kSkinButtons[15] = {
    {1112, 189, SkinButtonRule::kYes},          {1113, 198, SkinButtonRule::kYes},
    {1114, 196, SkinButtonRule::kGSensorFlag},  {1115, 195, SkinButtonRule::kGpsFlag},
    {1116, 177, SkinButtonRule::kNotSmallScreen}, {1117, 178, SkinButtonRule::kNotSmallScreen},
    {1118, 179, SkinButtonRule::kNotSmallScreen}, {1119, 202, SkinButtonRule::kNo},
    {1120, 203, SkinButtonRule::kNo},           {1121, 204, SkinButtonRule::kYes},
    {1122, 224, SkinButtonRule::kNo},           {1123, 224, SkinButtonRule::kNo},
    {1124, 246, SkinButtonRule::kGpsFlag},      {1125, 256, SkinButtonRule::kYes},
    {1126, 257, SkinButtonRule::kYes},
};

struct MainButtonSkin {
    int id;
    int bitmap;
};
// Skins reapplied to the main transport buttons on every button layout.
constexpr MainButtonSkin kMainButtons[8] = {
    {ids::kOpen, ids::kBmpOpen},   {ids::kStop, ids::kBmpStop},   {ids::kPlayPause, ids::kBmpPause},
    {ids::kFast, ids::kBmpFast},   {ids::kSlow, ids::kBmpSlow},   {ids::kSave, ids::kBmpSave},
    {ids::kSnapshot, ids::kBmpSnapshot}, {ids::kToolBox, ids::kBmpToolBox},
};

struct ToolTip {
    int id;
    // AddToolTips handles ids::kKml apart; the repeat and rotate entries get their text adjusted
    // there.
    unsigned stringId;  // 0: a fixed text
};
constexpr ToolTip kToolTips[] = {
    {1002, 107}, {1001, 109},   {32786, 106},  {1004, 110},  {1003, 111},  {1096, 112},
    {1095, 113}, {1014, 114},   {1112, 349},   {1113, 32791}, {1115, 32793}, {1114, 32792},
    {1124, 0},   {1125, 148},   {1126, 150},   {1116, 32796}, {1117, 32795}, {1118, 32794},
    {1121, 450},
};

// Looser than the owner's m_bSmallScreen, which Build sets only for exactly 1024 x 768. Here 1280
// x 720 also counts, because its height is under 768.
bool IsSmallScreen(const CMainWindowLink* owner) {
    return owner->m_nScreenWidth <= 1024 || owner->m_nScreenHeight < 768;
}

}  // namespace

// ---------------------------------------------------------------- CObjLayoutBase

void CObjLayoutBase::Bind(CObjLayout* layout, CMainWindowLink* owner, CLayoutWindow* window,
                          UI_SET* set) {
    m_pLayout = layout;
    m_pOwner = owner;
    m_pWindow = window;
    m_pSet = set;
    // Only the links and the rectangle are reset; the floating, shown and in-layout flags keep
    // their values.
    m_rc = KRect{};
}

void CObjLayoutBase::Apply(CLayoutWindow* window) {
    // The window is stored even when null, so a later Window() reflects the last call.
    m_pWindow = window;
    if (window) window->MoveWindow(m_rc);
}

void CObjLayoutBase::ShowWindow(bool on) {
    if (m_pWindow) m_pWindow->Show(on);
    // The shown flag is recorded even when there is no window to show.
    m_bShown = on ? 1 : 0;
}

int CObjLayoutBase::IsFloating(CLayoutWindow* window, uint8_t& floats) {
    m_pWindow = window;
    if (!window) return 0;
    // A sizing frame is what marks a window as floating throughout this layout.
    floats = window->HasSizingFrame() ? 1 : 0;
    return 1;
}

bool CObjLayoutBase::IsDockedVisible(CLayoutWindow* window) {
    m_pWindow = window;
    // Side effect: this stores the window as the item's window. True needs all three: a window, a
    // nonzero width and no sizing frame.
    return window && window->GetWindowRect().Width() != 0 && !window->HasSizingFrame();
}

int CObjLayoutBase::SetFloating(CLayoutWindow* window, uint8_t floatIt) {
    m_pWindow = window;
    if (!window) return 0;
    // Docks into the main body window when floatIt is 0. With no layout the parent is null, so
    // nothing docks, but the preference below is still stored.
    DockWindow(window, m_pLayout ? m_pLayout->Find(0) : nullptr, !floatIt);
    m_bFloating = floatIt ? 1 : 0;
    return 1;
}

void CObjLayoutBase::DockWindow(CLayoutWindow* window, CLayoutWindow* parent, bool dock) {
    if (!window) return;
    if (dock) {
        // Docking needs a parent; with none the window stays where it is.
        if (parent) window->Dock(parent);
    } else {
        window->Undock();
    }
}

// ---------------------------------------------------------------- items

void CiView::CalcLayout() {
    const int view = m_pOwner->m_nViewSize;
    const ViewSize size = kViewSizes[view];
    // The large view is pinned at (0, 36); the other sizes sit at the record's view point.
    if (view == kViewLarge) m_rc = KRect::FromXYWH(0, 36, size.width, size.height);
    else m_rc = KRect::FromXYWH(m_pSet->m_ptView.x, m_pSet->m_ptView.y, size.width, size.height);
}

// Reads the view and list rectangles, so those must be calculated first. Relayout computes the
// body twice, once before and once after the list.
void CiBody::CalcLayout() {
    const KRect R = m_pLayout->MainRect();
    const KRect& V = m_pLayout->m_View.Rect();
    const KRect& L = m_pLayout->m_List.Rect();
    int left = R.left, top = R.top, width = 0, height = 0;
    switch (m_pOwner->m_nViewSize) {
    case kViewLarge:
        width = V.Width();
        // Large view: view height plus the slider height plus 84 pixels.
        height = V.Height() + m_pSet->m_nSliderHeight + 84;
        break;
    case kViewMedium:
        // Medium view: the record's body width plus 212.
        width = m_pSet->m_rcBody.width + 212;
        height = L.bottom + 56;
        break;
    default:
        width = m_pSet->m_rcBody.width;
        height = L.bottom + 56;
        break;
    }
    const int sw = m_pOwner->m_nScreenWidth, sh = m_pOwner->m_nScreenHeight;
    // Clamping applies only to screen widths 641 through 1999. Example: sw 1280, left 400, width
    // 1000 gives an overrun of 120, so left becomes 280. An overrun larger than left gives 1.
    if (sw > 640 && sw < 2000) {
        int over = left + width - sw;
        if (over > 0) left = over > left ? 1 : left - over;
        // The bottom keeps a 32-pixel margin. Example: top 100, height 700, sh 768 gives 64, so
        // top becomes 36.
        over = top + height - sh + 32;
        if (over > 0) top = over > top ? 0 : top - over;
    }
    m_rc = KRect::FromXYWH(left, top, width, height);
}

void CiProgressBar::CalcLayout() {
    const KRect& V = m_pLayout->m_View.Rect();
    const int width = m_pOwner->m_nViewSize == kViewLarge ? m_pLayout->MainRect().Width() - 2
                                                          : V.Width();
    // A 20-pixel bar overlapping the view's bottom 20 rows; in the large view it spans the main
    // window less 2 pixels.
    m_rc = KRect::FromXYWH(V.left, V.bottom - 20, width, 20);
}

void CiSliderBar::CalcLayout() {
    const int view = m_pOwner->m_nViewSize;
    const int viewWidth = kViewSizes[view].width;
    // The channel is chosen by view width; views narrower than 640 leave it unchanged.
    if (viewWidth >= 1280) m_pOwner->SetPositionSliderChannel(343, 346);
    else if (viewWidth >= 848) m_pOwner->SetPositionSliderChannel(342, 345);
    else if (viewWidth >= 640) m_pOwner->SetPositionSliderChannel(341, 344);
    const KRect& V = m_pLayout->m_View.Rect();
    int top = V.bottom;
    int width = V.Width();
    if (view != kViewLarge && m_pLayout->m_GSensor.IsInLayout()) {
        // The docked width is the medium view's: a narrower view keeps the slider to its own
        // width, or the slider's end would lie under the grid beside the view.
        const int docked = m_pSet->m_nDockedSliderWidth;  // by value: the record is packed
        width = std::min(docked, V.Width());
        CiGSensor& g = m_pLayout->m_GSensor;
        // On a small screen the docked strip sits beside the view, so it does not push the slider
        // down.
        if (!m_pOwner->m_bSmallScreen && g.IsDockedVisible(m_pLayout->Find(ids::kGSensorWindow)))
            top += m_pSet->m_nGSensorStripHeight;
    }
    m_rc = KRect::FromXYWH(V.left, top, width, m_pSet->m_nSliderHeight);
    // When the slider window is missing, only the rectangle changes.
    if (CLayoutWindow* slider = m_pLayout->Find(ids::kPositionSlider)) Apply(slider);
}

void CiFileList::CalcLayout() {
    const KRect& V = m_pLayout->m_View.Rect();
    int top = V.bottom;
    // Build sets the scale to 0.25, which gives 160 pixels. A docked 100-pixel strip leaves 60 and
    // moves the list down by 100.
    int height = static_cast<int>(m_fScale * 640);
    CiGSensor& g = m_pLayout->m_GSensor;
    CLayoutWindow* gWindow = m_pLayout->Find(ids::kGSensorWindow);
    if (gWindow && g.IsDockedVisible(gWindow) && !m_pOwner->m_bSmallScreen) {
        top += g.Rect().Height();
        height -= g.Rect().Height();
    }
    // Uses the slider rectangle from its previous CalcLayout, because Relayout computes the slider
    // last.
    if (m_pSet->m_bPositionSlider == 1) top += m_pLayout->m_Slider.Rect().Height();
    m_rc = KRect::FromXYWH(V.left, top, V.Width(), height);
    // Spreads the width beyond 382 pixels equally over the five columns. Example: width 640 gives
    // (640 - 382) / 5 = 51 added to each base width. Lists narrower than 382 give negative extra.
    const int extra = (m_rc.Width() - 380 - 2) / 5;
    int widths[5];
    for (int i = 0; i < 5; ++i) widths[i] = kListBaseWidths[i] + extra;
    m_pLayout->SetListWidths(widths);
}

void CiFileGrid::CalcLayout() {
    // The first call switches the grid to vertical and refreshes its date when there is a last
    // entry.
    if (m_pOwner->m_bGridVertical == 0) {
        m_pOwner->m_bGridVertical = 1;
        if (m_pOwner->m_nLastEntry != -1) m_pOwner->SetGridDate();
    }
    // The large view has no grid: it is hidden and its rectangle is kept.
    if (m_pOwner->m_nViewSize == kViewLarge) {
        ShowWindow(false);
        return;
    }
    ShowWindow(true);
    const KRect& V = m_pLayout->m_View.Rect();
    const bool small = m_pOwner->m_bSmallScreen != 0;
    CiGSensor& g = m_pLayout->m_GSensor;
    CLayoutWindow* gWindow = m_pLayout->Find(ids::kGSensorWindow);
    int top = V.top;
    int height = V.Height();
    // The grid runs beside the view and down past the strip, slider and list, so its height adds
    // theirs.
    if (gWindow && g.IsDockedVisible(gWindow) && !small) height += g.Rect().Height();
    if (m_pSet->m_bPositionSlider == 1)
        height += m_pLayout->m_Slider.Rect().Height() + m_pLayout->m_List.Rect().Height();
    CiGoogleMap& m = m_pLayout->m_Map;
    if (m.IsDockedVisible(m_pLayout->Find(ids::kMapWindow))) {
        // A docked map takes the top of the column, and the grid starts under it.
        top = V.top + m.Rect().Height();
        height -= m.Rect().Height();
    }
    // On a 1024 x 768 screen a docked strip sits above the grid. A floating one lies elsewhere
    // on the screen and leaves the grid alone.
    if (small && gWindow && g.IsDockedVisible(gWindow)) {
        // Comes after the map step. On a small screen the strip lies under the map or beside the
        // view, so the grid starts below the strip.
        top = g.Rect().bottom;
        height -= g.Rect().Height();
    }
    // The width depends only on the view's left edge. Example: V.left 8 gives 932 - 640 - 4 - 8 =
    // 280.
    m_rc = KRect::FromXYWH(V.right, top, 932 - 640 - 4 - V.left, height);
}

void CiGoogleMap::CalcLayout() {
    CLayoutWindow* window = m_pLayout->Find(ids::kMapWindow);
    // A floating map, one outside the layout, or one with no window keeps its last rectangle and
    // position.
    if (!window || !IsInLayout() || m_bFloating != 0) return;
    const KRect& V = m_pLayout->m_View.Rect();
    if (m_pOwner->m_nViewSize == kViewLarge) {
        // Large view: 290 x 310, starting 300 pixels left of the body's right edge and 100 down.
        m_rc = KRect::FromXYWH(m_pLayout->m_Body.Rect().right - 300, 100, 290, 310);
    } else {
        // A square beside the view. Example: a view x of 8 gives 928 - 8 - 640 = 280.
        const int side = 928 - m_pSet->m_ptView.x - 640;
        m_rc = KRect::FromXYWH(V.right, V.top, side, side);
    }
    Apply(window);
}

void CiGSensor::CalcLayout() {
    CLayoutWindow* window = m_pLayout->Find(ids::kGSensorWindow);
    if (!window) return;
    m_pWindow = window;
    const KRect& V = m_pLayout->m_View.Rect();
    const KRect R = m_pLayout->MainRect();
    const KRect own = window->GetWindowRect();
    const int strip = m_pSet->m_nGSensorStripHeight;
    if (m_pOwner->m_nViewSize != kViewLarge) {
        if (m_bFloating) {
            // A floating strip keeps its own place and height; only its width follows the view.
            m_rc = KRect::FromXYWH(own.left, own.top, V.Width() - 3, own.Height());
        } else if (m_pOwner->m_bSmallScreen) {
            CiGoogleMap& m = m_pLayout->m_Map;
            if (m.IsDockedVisible(m_pLayout->Find(ids::kMapWindow)))
                m_rc = KRect::FromXYWH(m.Rect().left, m.Rect().bottom, m.Rect().Width(), strip);
            else
                m_rc = KRect::FromXYWH(V.right, V.top, 300, strip);
        } else {
            // Docked normally: under the view, inset 1 pixel on the left and 2 on the right.
            m_rc = KRect::FromXYWH(V.left + 1, V.bottom, V.Width() - 3, strip);
        }
    } else {
        // The large-view top depends on the strip's previous height, so a first large layout from
        // an empty rectangle uses 0.
        const int previousHeight = m_rc.Height();
        if (m_bFloating)
            m_rc = KRect::FromXYWH(own.left, R.bottom - kGSensorLargeGap - previousHeight,
                                   R.Width(), own.Height());
        else
            m_rc = KRect::FromXYWH(R.left, m_pLayout->m_Body.Rect().bottom - kGSensorLargeGap -
                                               previousHeight, R.Width(), strip);
    }
    // A framed window gets the strip plus its caption. Example: strip 100 gives a height of 125.
    if (window->HasSizingFrame()) m_rc.bottom = m_rc.top + strip + kGSensorCaption;
    // In the large view, moving the window is left to DockingStep and Relayout's step 5.
    if (IsInLayout() && m_pOwner->m_nViewSize != kViewLarge) Apply(window);
}

void CiButton::SetRepeatState(int32_t state) {
    // Stored even before Build, so the skin chosen in CalcLayout matches later.
    m_nRepeat = state;
    if (!m_pOwner || !m_pLayout) return;
    if (CLayoutWindow* repeat = m_pLayout->Find(ids::kRepeat)) {
        repeat->LoadSkin(state == 1 ? ids::kBmpRepeatOn : ids::kBmpRepeatOff);
        repeat->Invalidate();
    }
}

void CiButton::CalcLayout() {
    // The offset is the rectangle Relayout sets to (0, dy); Build sets it to zero.
    const int dx = m_rc.left, dy = m_rc.top;
    for (const auto& b : kMainButtons)
        if (CLayoutWindow* w = m_pLayout->Find(b.id)) w->LoadSkin(b.bitmap);
    // The play button shows Play while paused: a relayout must not turn it back to Pause.
    if (m_pOwner) m_pOwner->UpdatePlayButton();

    const bool smallScreen = IsSmallScreen(m_pOwner);
    for (int i = 0; i < 15; ++i) {
        const SkinButtonRule& rule = kSkinButtons[i];
        CLayoutWindow* w = m_pLayout->Find(CObjLayout::SkinButtonId(i));
        if (!w) continue;
        const UI_SET_POS pos = m_pSet->m_ptSkinButtons[i];
        // The speed-unit buttons ignore the offset. They move only when x + y differs from the sum
        // stored in the layout.
        if (rule.id == ids::kSpeedUnitKmh || rule.id == ids::kSpeedUnitMph) {
            int32_t& last = m_pLayout->UnitButtonSum(rule.id);
            if (pos.x + pos.y != last) {
                w->MoveWindow(KRect{pos.x, pos.y, pos.x, pos.y});
                last = pos.x + pos.y;
            }
        } else {
            w->MoveWindow(KRect{pos.x + dx, pos.y + dy, pos.x + dx, pos.y + dy});
        }
        w->LoadSkin(rule.bitmap);
        switch (rule.shown) {
        case SkinButtonRule::kYes: w->Show(true); break;
        case SkinButtonRule::kGSensorFlag: if (m_pSet->m_bGsensorButton) w->Show(true); break;
        case SkinButtonRule::kGpsFlag: if (m_pSet->m_bGpsMap) w->Show(true); break;
        case SkinButtonRule::kNotSmallScreen: w->Show(!smallScreen); break;
        case SkinButtonRule::kNo: break;
        }
    }
    if (CLayoutWindow* repeat = m_pLayout->Find(ids::kRepeat))
        repeat->LoadSkin(m_nRepeat == 1 ? ids::kBmpRepeatOn : ids::kBmpRepeatOff);

    // Each member is reset to its window's frame size at (0, 0); a member without a window becomes
    // 0 x 0.
    for (int g = 0; g < 5; ++g)
        for (int k = 0; k < m_pLayout->GroupSize(g); ++k) {
            CObjLayoutBase& member = m_pLayout->GroupMember(g, k);
            int fw = 0, fh = 0;
            if (member.Window()) member.Window()->GetFrameSize(fw, fh);
            member.SetRect(KRect{0, 0, fw, fh});
        }

    const int W = m_pLayout->m_Body.Rect().Width();
    const KRect& V = m_pLayout->m_View.Rect();
    // Moves a member to (x, y), keeps its size and moves its window.
    auto place = [&](int group, int k, int x, int y) {
        CObjLayoutBase& member = m_pLayout->GroupMember(group, k);
        const KRect size = member.Rect();
        member.SetRect(KRect::FromXYWH(x, y, size.Width(), size.Height()));
        member.Apply(member.Window());
    };
    // Group 0: two controls at the top right, 50 and 75 pixels from the body's right edge.
    place(0, 0, W - 50, 1);
    place(0, 1, W - 75, 1);
    // Example: dy -16 puts this row at y 704, with members 45 pixels apart from x 298.
    for (int k = 0; k < m_pLayout->GroupSize(2); ++k) place(2, k, 298 + 45 * k, 720 + dy);
    const int viewButtonsRight = m_pOwner->m_nViewSize == kViewLarge ? V.right - 253 : V.right - 33;
    // Group 1 runs right to left, 25 pixels apart, 16 pixels above the view.
    for (int k = 0; k < m_pLayout->GroupSize(1); ++k) place(1, k, viewButtonsRight - 25 * k, V.top - 16);
    for (int k = 0; k < m_pLayout->GroupSize(3); ++k) place(3, k, 16 + 45 * k, 720 + dy);
    const int unlockY = m_pSet->m_ptSkinButtons[ids::kUnlock - ids::kFirstSkinButton].y;
    // Seven members 24 apart, from W - 184 to W - 40, on the unlock button's record row.
    for (int k = 0; k < m_pLayout->GroupSize(4); ++k) place(4, k, W - 16 - 24 * 7 + 24 * k, unlockY + dy);

    m_pOwner->UpdatePlayButton();
}

// ---------------------------------------------------------------- CObjLayout

CObjLayout::CObjLayout(UI_SET* set, CMainWindowLink* owner) : m_pSet(set), m_pOwner(owner) {
    // Items start with no window; Build gives them their windows.
    for (CObjLayoutBase* item : std::initializer_list<CObjLayoutBase*>{
             &m_Body, &m_View, &m_Grid, &m_List, &m_Map, &m_GSensor, &m_Progress, &m_Slider,
             &m_Buttons})
        item->Bind(this, owner, nullptr, set);
    // What the main window starts with: grid and list in the layout, map and G-sensor not.
    m_Grid.SetInLayout(1);
    m_List.SetInLayout(1);
}

CLayoutWindow* CObjLayout::Find(int id) const {
    if (!m_pWindows) return nullptr;
    // Id 0 means the main body window; every lookup gives null before Build.
    return id == 0 ? m_pWindows->Body() : m_pWindows->Find(id);
}

KRect CObjLayout::MainRect() const {
    CLayoutWindow* body = Find(0);
    // Empty until there is a body window.
    return body ? body->GetWindowRect() : KRect{};
}

void CObjLayout::SetListWidths(const int widths[5]) {
    for (int i = 0; i < 5; ++i) m_nListWidths[i] = widths[i];
}

// Group g's member k uses table slot 10 * g + k; the sizes come from m_nGroupSizes.
void CObjLayout::BindGroups() {
    for (int g = 0; g < 5; ++g)
        for (int k = 0; k < m_nGroupSizes[g]; ++k)
            m_Table[10 * g + k].Bind(this, m_pOwner, Find(kLayoutGroups[g][k]), m_pSet);
}

void CObjLayout::Build(CMainWindowLink* owner, CLayoutWindows* windows) {
    m_pOwner = owner;
    m_pWindows = windows;
    // The links are stored even when one is null. Relayout, ReloadTooltips and PlaceVolumeControls
    // then return at once.
    if (!owner || !windows) return;
    // 1. items and button groups
    m_Body.Bind(this, owner, windows->Body(), m_pSet);
    m_View.Bind(this, owner, Find(ids::kDisplay0), m_pSet);
    m_Progress.Bind(this, owner, Find(ids::kProgress), m_pSet);
    m_Slider.Bind(this, owner, Find(ids::kPositionSlider), m_pSet);
    m_Grid.Bind(this, owner, Find(ids::kGrid), m_pSet);
    m_List.Bind(this, owner, Find(ids::kList), m_pSet);
    // With a scale of 0.25 the list is 160 pixels high before other deductions.
    m_List.SetScale(0.25f);
    m_Map.Bind(this, owner, Find(ids::kMapWindow), m_pSet);
    m_GSensor.Bind(this, owner, Find(ids::kGSensorWindow), m_pSet);
    m_Buttons.Bind(this, owner, nullptr, m_pSet);
    m_Buttons.SetRect(KRect{});
    m_Buttons.SetRepeatState(0);
    BindGroups();
    // 2. job progress: 0 of 0..100, hidden
    if (auto* progress = dynamic_cast<CTextProgressCtrl*>(windows->Widget(ids::kProgress))) {
        progress->SetRange(0, 100);
        progress->SetPos(0);
    }
    m_Progress.ShowWindow(false);
    // 3. body from the record
    const UI_SET_BOX body = m_pSet->m_rcBody;
    m_Body.SetRect(KRect::FromXYWH(body.x, body.y, body.width, body.height));
    m_Body.Apply(windows->Body());
    // With no sizing frame the strip counts as docked for IsDockedVisible.
    if (CLayoutWindow* g = Find(ids::kGSensorWindow)) g->RemoveFrame();
    // 4. grid start rectangle
    const UI_SET_BOX grid = m_pSet->m_rcGridStart;
    m_Grid.SetRect(KRect::FromXYWH(grid.x, grid.y, grid.width, grid.height));
    // 5. minimise and exit at their record places
    for (auto [id, pos, bitmap] : {std::tuple{ids::kMinimise, m_pSet->m_ptMinimise, ids::kBmpMinimise},
                                   std::tuple{ids::kExit, m_pSet->m_ptExit, ids::kBmpExit}}) {
        if (CLayoutWindow* w = Find(id)) {
            const KRect r = w->GetWindowRect();
            w->MoveWindow(KRect::FromXYWH(pos.x, pos.y, r.Width(), r.Height()));
            w->LoadSkin(bitmap);
        }
    }
    // 6. skin buttons
    m_Buttons.CalcLayout();
    // 7. title
    windows->SetTitle(QStringLiteral("KivPlayer"));
    // 8. progress colours
    if (auto* progress = dynamic_cast<CTextProgressCtrl*>(windows->Widget(ids::kProgress))) {
        progress->SetBarColour(m_pSet->m_crProgressBar);
        progress->SetBkColour(m_pSet->m_crProgressBk);
        progress->SetTextColours(m_pSet->m_crProgressText, m_pSet->m_crProgressTextOnBar);
    }
    // 9. grid and list colours
    if (auto* grid = dynamic_cast<CGridCtrl*>(windows->Widget(ids::kGrid))) {
        grid->SetBkColor(0xffffff);
        grid->SetGridLineColor(0xc0c0c0);
    }
    owner->m_crGridText = m_pSet->m_crText;
    if (auto* list = dynamic_cast<CColorListCtrl*>(windows->Widget(ids::kList))) {
        list->SetTextColour(m_pSet->m_crText);
        list->SetBkColour(0xffffff);
        list->SetHeaderTextColour(0xffffff);
    }
    // 10. tooltips
    AddToolTips(true);
    // 11. grid and list shown when in the layout
    m_Grid.ShowWindow(m_Grid.IsInLayout());
    m_List.ShowWindow(m_List.IsInLayout());
    // 12. screen rule
    const QSize screen = GetScreenSize();
    owner->m_nScreenWidth = screen.width();
    owner->m_nScreenHeight = screen.height();
    if (screen.width() == 1024 && screen.height() == 768) {
        owner->m_bSmallScreen = 1;
        m_pSet->m_rcBody.height = 736;
    } else {
        owner->m_bSmallScreen = 0;
        if (screen.height() >= 600 && screen.height() <= 767) m_pSet->m_rcBody.height = 568;
        else if (screen.height() == 768) m_pSet->m_rcBody.height = 736;
    }
    // 13. G-sensor item from the record; map item's first rectangle
    m_GSensor.SetInLayout(m_pSet->m_bGsensorDef);
    m_Map.SetRect(KRect::FromXYWH(m_pSet->m_ptMapStart.x, m_pSet->m_ptMapStart.y, 300, 300));
    // 14.
    Relayout(true);
}

void CObjLayout::AddToolTips(bool withKml) {
    for (const auto& tip : kToolTips) {
        if (tip.id == ids::kKml) {
            // Reloading skips the KML tip; its fixed text does not depend on the language.
            if (withKml) m_pWindows->SetToolTip(tip.id, QStringLiteral("KML"));
            continue;
        }
        // While repeat is on its button offers to turn it off, in the new language too.
        const unsigned stringId = tip.id == ids::kRepeat && m_Buttons.RepeatState() == 1 ? 151u : tip.stringId;
        QString text = UiText(stringId);
        if (tip.id == ids::kRotate) text = QStringLiteral("%1 180°").arg(text);
        m_pWindows->SetToolTip(tip.id, text);
    }
}

void CObjLayout::ReloadTooltips() {
    if (!m_pOwner || !m_pWindows) return;
    AddToolTips(false);
}

// dockState keeps the last action: 0 none, 1 docked, 2 undocked. Dock and undock calls run only
// when the state changes. An item leaving the layout resets to 0, so rejoining docks again.
void CObjLayout::DockingStep(CObjLayoutBase& item, int windowId, int& dockState) {
    if (!item.IsInLayout()) {
        dockState = 0;
        return;
    }
    CLayoutWindow* window = Find(windowId);
    CLayoutWindow* body = Find(0);
    // In the large view a docked window is undocked and laid out; a framed one is only moved to
    // its current rectangle.
    if (m_pOwner->m_nViewSize == kViewLarge) {
        const bool docked = window && !window->HasSizingFrame();
        if (docked && dockState != 2) {
            item.DockWindow(window, body, false);
            dockState = 2;
        }
        if (docked) item.CalcLayout();
        item.Apply(window);
        return;
    }
    // With no window in a normal view, the state is kept.
    if (!window) return;
    if (item.FloatingFlag() == 0) {
        if (dockState != 1) {
            item.DockWindow(window, body, true);
            dockState = 1;
        }
        item.CalcLayout();
    } else if (!window->HasSizingFrame()) {
        if (dockState != 2) {
            item.DockWindow(window, body, false);
            dockState = 2;
        }
        item.CalcLayout();
    }
}

void CObjLayout::Relayout(bool dock) {
    if (!m_pOwner || !m_pWindows) return;
    CLayoutWindow* body = Find(0);
    // 1. view; a moved view holds back the main window's repaints until the end
    m_View.CalcLayout();
    // Repaints stay locked from a change of view width until step 11.
    if (m_View.Rect().Width() != m_nLastViewWidth) {
        m_View.Apply(Find(ids::kDisplay0));
        m_nLastViewWidth = m_View.Rect().Width();
        if (body && !m_bUpdatesLocked) {
            body->LockUpdates(true);
            m_bUpdatesLocked = true;
        }
    }
    // 2.
    m_Body.CalcLayout();
    m_Body.Apply(body);
    m_Buttons.CalcLayout();
    // Also recomputes the map and strip; the volume controls follow the new body height.
    PlaceVolumeControls();
    m_Progress.CalcLayout();
    m_Progress.Apply(Find(ids::kProgress));
    // 3.
    m_Grid.SetWindow(Find(ids::kGrid));
    m_Grid.ShowWindow(m_Grid.IsInLayout());
    m_List.SetWindow(Find(ids::kList));
    // The list is hidden in the large view.
    m_List.ShowWindow(m_List.IsInLayout() && m_pOwner->m_nViewSize != kViewLarge);
    // 4.
    if (dock) {
        DockingStep(m_Map, ids::kMapWindow, m_nMapDockState);
        DockingStep(m_GSensor, ids::kGSensorWindow, m_nGSensorDockState);
    }
    // 5.
    if (m_GSensor.IsInLayout()) {
        m_GSensor.CalcLayout();
        m_GSensor.Apply(Find(ids::kGSensorWindow));
    }
    // 6.
    m_List.CalcLayout();
    m_List.Apply(Find(ids::kList));
    m_Grid.CalcLayout();
    m_Grid.Apply(Find(ids::kGrid));
    m_Body.CalcLayout();
    m_Body.Apply(body);
    // 7. the bottom rows follow the body's height
    const int dy = m_Body.Rect().Height() - kDesignBodyHeight;
    m_Buttons.SetRect(KRect{0, dy, 0, dy});
    m_Buttons.CalcLayout();
    // 8.
    m_Map.CalcLayout();
    PlaceVolumeControls();
    // 9.
    if (auto* list = dynamic_cast<CColorListCtrl*>(m_pWindows->Widget(ids::kList)))
        for (int i = 0; i < 5 && i < list->columnCount(); ++i) list->setColumnWidth(i, m_nListWidths[i]);
    // 10.
    if (m_Grid.Rect().Height() != m_nLastGridHeight) {
        // The grid date is refreshed only when the grid's height changes.
        m_pOwner->SetGridDate();
        m_nLastGridHeight = m_Grid.Rect().Height();
    }
    // 11.
    if (m_bUpdatesLocked && body) {
        body->LockUpdates(false);
        m_bUpdatesLocked = false;
    }
    for (int id : {ids::kGSensorWindow, ids::kMapWindow})
        if (CLayoutWindow* w = Find(id)) {
            w->Show(true);
            w->Invalidate();
        }
    // 12.
    m_Slider.CalcLayout();
}

// Temporarily sets the owner's view size, runs the view, list and body calculations, then restores
// the view size, those three rectangles and the list widths.
KRect CObjLayout::BodyRectFor(int view) {
    if (!m_pOwner) return {};
    // The body's height follows the view and the list under it, not the G-sensor strip.
    const auto calc = [this] {
        m_View.CalcLayout();
        m_List.CalcLayout();
        m_Body.CalcLayout();
    };
    const int shown = m_pOwner->m_nViewSize;
    const KRect view0 = m_View.Rect(), list0 = m_List.Rect(), body0 = m_Body.Rect();
    const int widths0[5] = {m_nListWidths[0], m_nListWidths[1], m_nListWidths[2], m_nListWidths[3], m_nListWidths[4]};
    m_pOwner->m_nViewSize = view;
    calc();
    const KRect body = m_Body.Rect();
    m_pOwner->m_nViewSize = shown;
    m_View.SetRect(view0);
    m_List.SetRect(list0);
    m_Body.SetRect(body0);
    SetListWidths(widths0);
    return body;
}

// Recomputes the map and strip first, then pins the speaker and volume near the body's bottom.
// Example: height 736 puts the speaker at y 710 and the volume at y 711.
void CObjLayout::PlaceVolumeControls() {
    if (!m_pOwner || !m_pWindows) return;
    m_Map.CalcLayout();
    m_GSensor.CalcLayout();
    CLayoutWindow* volume = Find(ids::kVolumeSlider);
    CLayoutWindow* speaker = Find(ids::kSpeakerIcon);
    if (!volume && !speaker) return;
    const int h = MainRect().Height();
    if (speaker) speaker->MoveWindow(KRect::FromXYWH(540, h - 26, 16, 16));
    if (volume) volume->MoveWindow(KRect::FromXYWH(560, h - 25, 100, 13));
    if (CLayoutWindow* link = Find(ids::kLinkLabel)) link->Show(false);
}

void CObjLayout::Refresh() {
    if (CLayoutWindow* body = Find(0)) {
        // Locks and unlocks at once, with no layout in between.
        body->LockUpdates(true);
        body->LockUpdates(false);
    }
}

void CObjLayout::MoveCtrl(CLayoutWindow* window, int x, int y, int width, int height) {
    // A null window is ignored.
    if (window) window->MoveWindow(KRect::FromXYWH(x, y, width, height));
}
