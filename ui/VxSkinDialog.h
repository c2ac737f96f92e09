#pragma once
// A dialog that paints a stretchable background bitmap, clips itself to a rounded
// rectangle, can be dragged by any free point of its surface, and switches the main window
// between the large and the small view on a double-click.

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRegion>

#include <cstdint>

class CVxSkinDialog : public QDialog {
public:
    explicit CVxSkinDialog(int templateId, QWidget* parent = nullptr);

    int TemplateId() const { return m_nTemplateId; }

    // Loads "UI/bg.bmp" from where the settings file is, or else the built-in bitmap; gives 1.
    int SetBackground(int bitmapId);
    // Corner ellipse of the window region; applied at the next size change.
    void SetRoundRect(int width, int height);
    void EnableDrag(bool on) { m_bDrag = on ? 1 : 0; }

    const QImage& Background() const { return m_bmBackground; }
    int BitmapWidth() const { return m_nBmWidth; }
    int BitmapHeight() const { return m_nBmHeight; }

    // The background as painted for a client area of this size: quadrants of the bitmap in
    // the corners, stretched middle strips along the edges, the rest in the window's black.
    static QImage ComposeBackground(const QImage& bitmap, QSize client);
    // The rounded window region over a client rectangle (corner ellipse width x height).
    static QRegion RoundRectRegion(QSize client, int ellipseWidth, int ellipseHeight);

    void OnLButtonDblClk();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    int m_nTemplateId;
    int32_t m_bDrag = 1;
    QImage m_bmBackground;
    int32_t m_nBmWidth = 0;
    int32_t m_nBmHeight = 0;
    int32_t m_nEllipseWidth = 0;
    int32_t m_nEllipseHeight = 0;
    // pressed on the surface, and not yet moved past the drag distance
    bool m_bPressed = false;
    // dragging without a window manager's help
    bool m_bDragging = false;
    QPoint m_ptDragStart;
    QPoint m_ptWindowStart;
};
