#pragma once
// The windows the layout places, seen through a small interface so that the same layout code
// runs over real widgets and over a pure geometry model (the tests compare the two).

#include <QString>

#include "ui/Rect.h"

class QWidget;

class CLayoutWindow {
public:
    virtual ~CLayoutWindow() = default;

    // The window rectangle on the screen (frame included).
    virtual KRect GetWindowRect() const = 0;
    // Child windows move in their parent's client coordinates, top-level windows on the screen.
    virtual void MoveWindow(const KRect& rect) = 0;
    virtual void Show(bool on) = 0;
    virtual bool IsVisible() const = 0;
    // A captioned popup with a sizing frame: the window floats.
    virtual bool HasSizingFrame() const = 0;
    // Becomes a child of `parent` (its client area stays in place), hidden.
    virtual void Dock(CLayoutWindow* parent) = 0;
    // Becomes a captioned popup whose client area stays where it was, hidden.
    virtual void Undock() = 0;
    // Takes away caption and sizing frame, keeping the parent.
    virtual void RemoveFrame() = 0;
    virtual void Invalidate() {}
    // Holds back (or lets through) repaints of the window and its children.
    virtual void LockUpdates(bool lock) {}

    // Skin buttons: the strip and the size of one frame.
    virtual void LoadSkin(int bitmapId) {}
    virtual void GetFrameSize(int& width, int& height) const { width = height = 0; }
};

// Finds the windows by control id (and the pseudo ids of ui/CtrlIds.h for the speaker icon,
// the map window and the G-sensor window, which may come and go).
class CLayoutWindows {
public:
    virtual ~CLayoutWindows() = default;
    // The main window.
    virtual CLayoutWindow* Body() = 0;
    // Null when the window does not exist (now).
    virtual CLayoutWindow* Find(int id) = 0;
    // The real control behind an id, for its colours; null in the model.
    virtual QWidget* Widget(int id) { return nullptr; }
    // Replaces the control's tooltip with this text.
    virtual void SetToolTip(int id, const QString& text) {}
    virtual void SetTitle(const QString& title) {}
};
