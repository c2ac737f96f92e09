/*
 * Models window geometry without widgets. Each CModelWindow keeps its rectangle in its parent's
 * client coordinates, or on the screen when it has no parent; screen positions come from walking
 * up the parents. Docking and undocking recompute the rectangle so the client area stays on the
 * same screen spot, with the caption height added or taken away. CModelWindows owns the windows by
 * id, and the body is the parent of every window not added as floating.
 */
#include "ui/ModelLayoutWindow.h"

#include <QImage>

#include "ui/CtrlIds.h"
#include "ui/SkinBitmap.h"

QPoint CModelWindow::ClientOrigin() const {
    const KRect r = GetWindowRect();
    // Example: a framed window at screen (100, 200) has its client area at (100, 230), given the
    // 30-pixel caption.
    return QPoint(r.left, r.top + (m_bFrame ? s_nCaption : 0));
}

KRect CModelWindow::GetWindowRect() const {
    if (!m_pParent) return m_rc;
    const QPoint origin = m_pParent->ClientOrigin();
    return KRect{m_rc.left + origin.x(), m_rc.top + origin.y(), m_rc.right + origin.x(),
                 m_rc.bottom + origin.y()};
}

void CModelWindow::Dock(CLayoutWindow* parent) {
    auto* p = dynamic_cast<CModelWindow*>(parent);
    // A parent that is not a model window leaves this window unchanged.
    if (!p) return;
    const QPoint client = ClientOrigin();
    const QPoint origin = p->ClientOrigin();
    const int w = m_rc.Width(), h = m_rc.Height();
    m_pParent = p;
    m_bFrame = false;
    m_bVisible = false;
    // Example: client area at screen (100, 230) and parent client origin (10, 20) give a rectangle
    // at (90, 210) with the same size.
    m_rc = KRect::FromXYWH(client.x() - origin.x(), client.y() - origin.y(), w, h);
}

void CModelWindow::Undock() {
    const QPoint client = ClientOrigin();
    const int w = m_rc.Width(), h = m_rc.Height();
    m_pParent = nullptr;
    m_bFrame = true;
    m_bVisible = false;
    // Example: a child whose client area is at (90, 210) becomes a popup whose top is at 180 and
    // whose height is 30 larger.
    m_rc = KRect::FromXYWH(client.x(), client.y() - s_nCaption, w, h + s_nCaption);
}

void CModelWindow::LoadSkin(int bitmapId) {
    const QImage image = LoadSkinBitmap(bitmapId);
    m_nSkinId = bitmapId;
    // The skin strip holds four frames side by side, and the window is resized to one frame.
    // Example: a 400-pixel strip gives 100.
    m_nFrameWidth = image.width() / 4;
    m_nFrameHeight = image.height();
    m_rc.right = m_rc.left + m_nFrameWidth;
    m_rc.bottom = m_rc.top + m_nFrameHeight;
}

void CModelWindow::GetFrameSize(int& width, int& height) const {
    width = m_nFrameWidth;
    height = m_nFrameHeight;
}

CModelWindows::CModelWindows() : m_Body(nullptr, KRect{}) { m_Body.Show(true); }

CLayoutWindow* CModelWindows::Find(int id) { return Model(id); }

CModelWindow* CModelWindows::Model(int id) {
    auto it = m_Windows.find(id);
    return it == m_Windows.end() ? nullptr : it->second.get();
}

CModelWindow* CModelWindows::Add(int id, const KRect& rect, bool floating) {
    auto& slot = m_Windows[id];
    // Adding an id that already exists destroys the old window, so any pointer to it must be
    // dropped.
    slot = std::make_unique<CModelWindow>(floating ? nullptr : &m_Body, rect, floating);
    return slot.get();
}

void CModelWindows::Remove(int id) { m_Windows.erase(id); }

void AddMainWindowModels(CModelWindows& windows) {
    // Every window starts as an empty rectangle docked in the body and hidden.
    for (int id : {ids::kDisplay0, ids::kProgress, ids::kPositionSlider, ids::kVolumeSlider,
                   ids::kList, ids::kGrid, ids::kSpeakerIcon, ids::kLinkLabel})
        windows.Add(id, KRect{});
    for (int id : {ids::kOpen, ids::kStop, ids::kPlayPause, ids::kFast, ids::kSlow, ids::kSave,
                   ids::kSnapshot, ids::kToolBox, ids::kMinimise, ids::kExit})
        windows.Add(id, KRect{});
    for (int i = 0; i < ids::kSkinButtonCount; ++i) windows.Add(ids::kFirstSkinButton + i, KRect{});
}
