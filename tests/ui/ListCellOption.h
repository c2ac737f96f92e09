#pragma once
// The item delegate's own view of a list cell: the option its painting starts from, for the
// tests that measure where the style puts a cell's text.

#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace test_ui {

class CellOption : public QStyledItemDelegate {
public:
    QStyleOptionViewItem Of(QTreeWidget* list, const QModelIndex& index) const {
        QStyleOptionViewItem o;
        o.initFrom(list);
        o.font = list->font();
        o.decorationSize = list->iconSize();
        o.widget = list;
        o.rect = list->visualRect(index);
        o.rect.setWidth(list->columnWidth(index.column()));
        initStyleOption(&o, index);
        return o;
    }
};

}  // namespace test_ui
