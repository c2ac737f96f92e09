#pragma once
// A horizontal slider drawn from skin bitmaps: a channel (normal, and active for the part left
// of the thumb) and a thumb (normal, and active while it is held). There are no margins: the
// thumb runs from the left edge to the right edge of the control.
//
// Only the user moves it with news: while the thumb is dragged it posts WM_SLIDER_MOVING, on
// release, on a click and on a key WM_SLIDER_MOVED (wParam its control id, lParam the new
// position) to its notify target. Positions set by the program post nothing.

#include <QAbstractSlider>
#include <QImage>

#include <cstdint>
#include <memory>

namespace platform {
class MessageTarget;
}

class CBitmapSlider : public QAbstractSlider {
public:
    explicit CBitmapSlider(QWidget* parent = nullptr);

    // With `transparent`, the colour of a bitmap's top-left pixel is left out when it is drawn.
    void SetBitmapChannel(int normalId, int activeId, bool transparent);
    void SetBitmapThumb(int normalId, int activeId, bool transparent);
    int ChannelNormalId() const { return m_nChannelId; }
    int ChannelActiveId() const { return m_nChannelActiveId; }

    void SetNotifyTarget(std::shared_ptr<platform::MessageTarget> target) { m_pTarget = std::move(target); }

    // The pixel column of the thumb's centre at `position` (clamped to the range), and now.
    int PixelOfPosition(int position) const;
    int ThumbPixel() const { return PixelOfPosition(value()); }
    // The position whose thumb centre lies nearest to pixel column `x`.
    int PositionOfPixel(int x) const;
    bool IsDragging() const { return m_bDragging; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    int ThumbWidth() const;
    void Notify(uint32_t message);
    void EndDrag();

    QImage m_bmChannel;
    QImage m_bmChannelActive;
    QImage m_bmThumb;
    QImage m_bmThumbActive;
    int m_nChannelId = 0;
    int m_nChannelActiveId = 0;
    std::shared_ptr<platform::MessageTarget> m_pTarget;
    bool m_bDragging = false;
    int m_nGrabOffset = 0;  // cursor column minus thumb centre when the thumb was taken
};
