#pragma once
// The recording list of the main window and the backup dialog: a report-style list with
// check boxes and the owner-drawn coloured header. A text wider than its column is drawn cut
// with "…", and the pointer resting on it shows it whole in a tooltip.

#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include "ui/ColorHeaderCtrl.h"

class CColorListCtrl : public QTreeWidget {
public:
    explicit CColorListCtrl(QWidget* parent = nullptr);

    // Header as a gradient of these colours.
    void SetHeaderGradient(COLORREF top, COLORREF bottom);
    // Header items drawn by the header: flat colour 0x808080, white titles.
    void SetHeaderOwnerDraw();
    void SetHeaderTextColour(COLORREF colour) { m_Header->SetTextColour(colour); }
    void SetTextColour(COLORREF colour);
    void SetBkColour(COLORREF colour);
    COLORREF TextColour() const;
    COLORREF BkColour() const;

    CColorHeaderCtrl* Header() const { return m_Header; }
    void SetColumnWidth(int column, int width) { setColumnWidth(column, width); }

    // The text of a cell as its column shows it: whole, or cut with "…" to the room it has.
    QString ShownText(const QModelIndex& index) const;
    // The width a column needs to show its title and each of its texts whole.
    int ColumnNeed(int column) const;

protected:
    bool viewportEvent(QEvent* event) override;

private:
    QStyleOptionViewItem OptionOf(const QModelIndex& index) const;

    CColorHeaderCtrl* m_Header;
};
