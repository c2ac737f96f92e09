#include "ui/DriveListRows.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QPointer>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Draws through the list's own delegate; only a row's height comes from here.
class MetricRowDelegate : public QStyledItemDelegate {
public:
    MetricRowDelegate(QAbstractItemDelegate* inner, QObject* parent) : QStyledItemDelegate(parent), m_inner(inner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (m_inner) m_inner->paint(painter, option, index);
        else QStyledItemDelegate::paint(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = m_inner ? m_inner->sizeHint(option, index) : QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics& fm = option.fontMetrics;
        size.setHeight(std::max(size.height(), fm.ascent() + fm.descent() + fm.leading() + 2 * kDriveRowMargin));
        return size;
    }

private:
    QPointer<QAbstractItemDelegate> m_inner;
};

}  // namespace

void SizeDriveListRows(QComboBox* combo) {
    if (!combo || dynamic_cast<MetricRowDelegate*>(combo->itemDelegate())) return;
    // The combo box keeps the delegate it is given; the one it had stays with its own parent.
    combo->setItemDelegate(new MetricRowDelegate(combo->itemDelegate(), combo));
}
