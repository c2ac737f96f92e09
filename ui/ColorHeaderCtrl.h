#pragma once
// The owner-drawn header of the recording lists and of the time grid: each section painted
// flat or as a vertical gradient with edges of its own colours, the title 5 pixels from the
// left, vertically centred. It is 25 pixels high.

#include <QHeaderView>

#include <cstdint>

#include "ui/Colour.h"

class CColorHeaderCtrl : public QHeaderView {
public:
    explicit CColorHeaderCtrl(QWidget* parent = nullptr);

    enum Mode : uint8_t { kFlat = 0, kGradient = 1 };

    void SetGradient(COLORREF top, COLORREF bottom);
    void SetFlatColour(COLORREF colour) { m_crFlat = colour; viewport()->update(); }
    void SetTextColour(COLORREF colour) { m_crText = colour; viewport()->update(); }
    void SetEdgePens(COLORREF topLeft, COLORREF bottomRight);
    void SetMode(Mode mode) { m_nMode = mode; viewport()->update(); }

    int HeaderHeight() const { return m_nHeight; }
    Mode GetMode() const { return static_cast<Mode>(m_nMode); }
    COLORREF TextColour() const { return m_crText; }
    COLORREF FlatColour() const { return m_crFlat; }

    QSize sizeHint() const override;

    // One section as the header paints it.
    void PaintItem(QPainter& painter, const QRect& rect, const QString& text) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int32_t m_nHeight = 25;
    uint8_t m_nMode = kFlat;
    COLORREF m_crText = 0x000000;
    COLORREF m_crFlat = 0x275165;
    COLORREF m_crGradTop = kSys3DDarkShadow;
    COLORREF m_crGradBottom = kSysButtonHighlight;
    COLORREF m_crPenTopLeft = kSysButtonHighlight;
    COLORREF m_crPenBottomRight = kSys3DDarkShadow;
};
