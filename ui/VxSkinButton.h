#pragma once
// The main window's skinned push button: it draws one frame of a four-frame bitmap strip
// (normal, hover, pressed, disabled) and tracks the mouse for the hover frame. While the
// left button is held, the pressed frame follows the cursor; a release outside the button
// does not click.

#include <QAbstractButton>
#include <QImage>

#include <cstdint>

#include "ui/Colour.h"

class CVxSkinButton : public QAbstractButton {
public:
    explicit CVxSkinButton(QWidget* parent = nullptr);

    // Loads the strip (from its "UI" file for the twelve replaceable ids, else built in) and
    // sizes the button to one frame. False when no bitmap of that id exists.
    bool LoadSkin(int bitmapId);
    void GetFrameSize(int& width, int& height) const;
    int SkinId() const { return m_nSkinId; }

    // The frame the button shows now: 0 normal, 1 hover, 2 pressed, 3 disabled.
    int CurrentFrame() const;
    bool IsHover() const { return m_bHover != 0; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void SetHover(bool on);

    uint8_t m_bHover = 0;
    uint8_t m_bButtonDown = 0;
    QImage m_bmSkin;
    int32_t m_nFrameWidth = 0;
    int32_t m_nFrameHeight = 0;
    COLORREF m_crText = kSysButtonText;
    int m_nSkinId = 0;
};
