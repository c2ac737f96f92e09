#pragma once
// The pure geometry model of the main window's windows: rectangles, parents, visibility and
// frames, no widgets. The layout runs over it exactly as over the real windows.

#include <QPoint>
#include <QString>

#include <map>
#include <memory>

#include "ui/LayoutWindow.h"

class CModelWindow : public CLayoutWindow {
public:
    // A floating window's caption above its client area (what a window manager adds).
    static inline int s_nCaption = 30;

    CModelWindow(CModelWindow* parent, const KRect& rect, bool frame = false)
        : m_pParent(parent), m_rc(rect), m_bFrame(frame) {}

    KRect GetWindowRect() const override;
    void MoveWindow(const KRect& rect) override { m_rc = rect; }
    void Show(bool on) override { m_bVisible = on; }
    bool IsVisible() const override { return m_bVisible; }
    bool HasSizingFrame() const override { return m_bFrame; }
    void Dock(CLayoutWindow* parent) override;
    void Undock() override;
    void RemoveFrame() override { m_bFrame = false; }
    void LoadSkin(int bitmapId) override;
    void GetFrameSize(int& width, int& height) const override;

    // The rectangle as last moved: in the parent's client area, or on the screen.
    const KRect& Placed() const { return m_rc; }
    CModelWindow* Parent() const { return m_pParent; }
    int SkinId() const { return m_nSkinId; }
    QPoint ClientOrigin() const;

private:
    CModelWindow* m_pParent;
    KRect m_rc;
    bool m_bFrame;
    bool m_bVisible = false;
    int m_nSkinId = 0;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
};

class CModelWindows : public CLayoutWindows {
public:
    CModelWindows();

    CLayoutWindow* Body() override { return &m_Body; }
    CLayoutWindow* Find(int id) override;
    void SetToolTip(int id, const QString& text) override { m_ToolTips[id] = text; }
    void SetTitle(const QString& title) override { m_strTitle = title; }

    // A window of the main window (or, with `floating`, a captioned popup on the screen).
    CModelWindow* Add(int id, const KRect& rect, bool floating = false);
    void Remove(int id);
    CModelWindow* Model(int id);
    CModelWindow& BodyModel() { return m_Body; }

    std::map<int, QString> m_ToolTips;
    QString m_strTitle;

private:
    CModelWindow m_Body;
    std::map<int, std::unique_ptr<CModelWindow>> m_Windows;
};

// The model of every window that the main window gives the layout: display, progress,
// sliders, list, grid, speaker icon, link label and the 25 skin buttons.
void AddMainWindowModels(CModelWindows& windows);
