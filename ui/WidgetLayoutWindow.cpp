#include "ui/WidgetLayoutWindow.h"

#include "ui/CtrlId.h"
#include "ui/VxSkinButton.h"

KRect CWidgetLayoutWindow::GetWindowRect() const {
    if (!m_pWidget) return KRect{};
    if (m_pWidget->isWindow()) return KRect::FromQRect(m_pWidget->frameGeometry());
    return KRect::FromQRect(QRect(m_pWidget->mapToGlobal(QPoint(0, 0)), m_pWidget->size()));
}

void CWidgetLayoutWindow::MoveWindow(const KRect& r) {
    if (!m_pWidget) return;
    if (m_pWidget->isWindow()) {
        // The rectangle includes whatever frame the window manager gives the window.
        const QRect frame = m_pWidget->frameGeometry();
        const int dw = frame.width() - m_pWidget->width();
        const int dh = frame.height() - m_pWidget->height();
        m_pWidget->move(r.left, r.top);
        m_pWidget->resize(std::max(0, r.Width() - dw), std::max(0, r.Height() - dh));
    } else {
        m_pWidget->setGeometry(r.ToQRect());
    }
}

void CWidgetLayoutWindow::Show(bool on) {
    if (m_pWidget) m_pWidget->setVisible(on);
}

bool CWidgetLayoutWindow::IsVisible() const { return m_pWidget && !m_pWidget->isHidden(); }

bool CWidgetLayoutWindow::HasSizingFrame() const {
    return m_pWidget && m_pWidget->isWindow() &&
           !(m_pWidget->windowFlags() & Qt::FramelessWindowHint);
}

void CWidgetLayoutWindow::Dock(CLayoutWindow* parent) {
    auto* p = dynamic_cast<CWidgetLayoutWindow*>(parent);
    if (!m_pWidget || !p || !p->Widget()) return;
    const QPoint client = m_pWidget->mapToGlobal(QPoint(0, 0));
    m_pWidget->hide();
    m_pWidget->setParent(p->Widget(), Qt::Widget);
    m_pWidget->move(p->Widget()->mapFromGlobal(client));
}

void CWidgetLayoutWindow::Undock() {
    if (!m_pWidget) return;
    // The client area stays where it was; the window manager adds caption and frame around it.
    // The main window stays its owner: the floating window is kept above it and goes with it.
    const QRect client(m_pWidget->mapToGlobal(QPoint(0, 0)), m_pWidget->size());
    QWidget* owner = m_pWidget->isWindow() ? m_pWidget->parentWidget() : m_pWidget->window();
    m_pWidget->hide();
    m_pWidget->setParent(owner, Qt::Window);
    // A window of its own paints whatever its owner holds back: it would otherwise keep the
    // repaint lock of a relayout in progress, and the owner's unlock reaches only its children.
    m_pWidget->setUpdatesEnabled(true);
    m_pWidget->setGeometry(client);
}

void CWidgetLayoutWindow::RemoveFrame() {
    if (m_pWidget && m_pWidget->isWindow())
        m_pWidget->setWindowFlags(m_pWidget->windowFlags() | Qt::FramelessWindowHint);
}

void CWidgetLayoutWindow::Invalidate() {
    if (m_pWidget) m_pWidget->update();
}

void CWidgetLayoutWindow::LockUpdates(bool lock) {
    if (m_pWidget) m_pWidget->setUpdatesEnabled(!lock);
}

void CWidgetLayoutWindow::LoadSkin(int bitmapId) {
    if (auto* button = dynamic_cast<CVxSkinButton*>(m_pWidget.data())) button->LoadSkin(bitmapId);
}

void CWidgetLayoutWindow::GetFrameSize(int& width, int& height) const {
    width = height = 0;
    if (auto* button = dynamic_cast<CVxSkinButton*>(m_pWidget.data())) button->GetFrameSize(width, height);
}

CWidgetLayoutWindows::CWidgetLayoutWindows(QWidget* mainWindow) : m_pMain(mainWindow) {}

CWidgetLayoutWindow* CWidgetLayoutWindows::Wrap(QWidget* widget) {
    if (!widget) return nullptr;
    auto& slot = m_Wrappers[widget];
    if (!slot || slot->Widget() != widget) slot = std::make_unique<CWidgetLayoutWindow>(widget);
    return slot.get();
}

CLayoutWindow* CWidgetLayoutWindows::Body() { return Wrap(m_pMain); }

QWidget* CWidgetLayoutWindows::Widget(int id) {
    auto it = m_Registered.find(id);
    if (it != m_Registered.end()) return it->second;
    return FindCtrl(m_pMain, id);
}

CLayoutWindow* CWidgetLayoutWindows::Find(int id) { return Wrap(Widget(id)); }

void CWidgetLayoutWindows::SetToolTip(int id, const QString& text) {
    if (QWidget* w = Widget(id)) w->setToolTip(text);
}

void CWidgetLayoutWindows::SetTitle(const QString& title) {
    if (m_pMain) m_pMain->setWindowTitle(title);
}

void CWidgetLayoutWindows::Register(int id, QWidget* widget) {
    if (widget) m_Registered[id] = widget;
    else m_Registered.erase(id);
}
