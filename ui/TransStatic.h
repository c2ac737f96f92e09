#pragma once
// A static that lets its parent's background show through: its text is drawn without a
// background, and its bitmap with pure red pixels left out.

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "ui/Colour.h"

class CTransStatic : public QWidget {
public:
    explicit CTransStatic(QWidget* parent = nullptr);

    void SetTextColour(COLORREF colour);
    void SetBitmap(const QImage& bitmap);
    void SetWindowText(const QString& text);
    QString GetWindowText() const { return m_strText; }

    // Red, the colour that stays transparent in a bitmap.
    static constexpr COLORREF kTransparentColour = 0x0000ff;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPixmap m_Bitmap;
    QString m_strText;
    COLORREF m_crText = 0;
};
