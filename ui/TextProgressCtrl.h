#pragma once
// A progress bar with its percentage (or a text of its own) written across it, in one colour
// over the filled part and another over the rest. It redraws only when the bar's pixel width
// changes.

#include <QString>
#include <QWidget>

#include <cstdint>

#include "ui/Colour.h"

class CTextProgressCtrl : public QWidget {
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr);

    void SetRange(int minimum, int maximum);
    // Gives the previous position.
    int SetPos(int position);
    int GetPos() const { return m_nPos; }
    void SetBarColour(COLORREF colour);
    void SetBkColour(COLORREF colour);
    // Text colours over the empty part and over the bar.
    void SetTextColours(COLORREF overBackground, COLORREF overBar);
    // A text shown instead of the percentage; empty brings the percentage back.
    void SetWindowText(const QString& text);
    QString GetWindowText() const { return m_strText; }

    // The text the control shows now.
    QString DisplayText() const;
    int BarWidth() const;

    COLORREF BarColour() const { return m_crBar; }
    COLORREF BkColour() const { return m_crBk; }
    COLORREF TextColour() const { return m_crTextBk; }
    COLORREF TextColourOnBar() const { return m_crTextBar; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int Scaled(int64_t full) const;

    int32_t m_nPos = 0;
    int32_t m_nMax = 100;
    int32_t m_nMin = 0;
    QString m_strText;
    int32_t m_nBarWidth = -1;
    COLORREF m_crBar = 0xff8080;
    COLORREF m_crBk = 0xffffff;
    COLORREF m_crTextBk = 0x0000ff;
    COLORREF m_crTextBar = 0x0000ff;
};
