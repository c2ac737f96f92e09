#pragma once
// The layout's view of real widgets: the main window's children found by control id, and
// the windows that come and go (map, G-sensor, speaker icon) registered by the main window.

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

#include "ui/LayoutWindow.h"

class CWidgetLayoutWindow : public CLayoutWindow {
public:
    explicit CWidgetLayoutWindow(QWidget* widget) : m_pWidget(widget) {}

    KRect GetWindowRect() const override;
    void MoveWindow(const KRect& rect) override;
    void Show(bool on) override;
    bool IsVisible() const override;
    bool HasSizingFrame() const override;
    void Dock(CLayoutWindow* parent) override;
    void Undock() override;
    void RemoveFrame() override;
    void Invalidate() override;
    void LockUpdates(bool lock) override;
    void LoadSkin(int bitmapId) override;
    void GetFrameSize(int& width, int& height) const override;

    QWidget* Widget() const { return m_pWidget; }

private:
    QPointer<QWidget> m_pWidget;
};

class CWidgetLayoutWindows : public CLayoutWindows {
public:
    explicit CWidgetLayoutWindows(QWidget* mainWindow);

    CLayoutWindow* Body() override;
    CLayoutWindow* Find(int id) override;
    QWidget* Widget(int id) override;
    void SetToolTip(int id, const QString& text) override;
    void SetTitle(const QString& title) override;

    // A window that is not a child with a control id; null removes it.
    void Register(int id, QWidget* widget);

private:
    CWidgetLayoutWindow* Wrap(QWidget* widget);

    QPointer<QWidget> m_pMain;
    std::map<int, QPointer<QWidget>> m_Registered;
    std::map<const QWidget*, std::unique_ptr<CWidgetLayoutWindow>> m_Wrappers;
};
