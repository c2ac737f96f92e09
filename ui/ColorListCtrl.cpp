#include "ui/ColorListCtrl.h"

#include <QApplication>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {

// Draws a cell's text cut with "…" to the room the style leaves it beside the check box and
// the image, so a cut never falls mid-letter at the column's edge.
class ElidingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The option a cell is painted from, its text cut to fit.
    QStyleOptionViewItem CellOption(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The style keeps this margin on both sides of the text it draws.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).width() - 2 * margin;
        opt.text = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, std::max(0, room));
        opt.textElideMode = Qt::ElideNone;
        return opt;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QStyleOptionViewItem opt = CellOption(option, index);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }
};

}  // namespace

CColorListCtrl::CColorListCtrl(QWidget* parent)
    : QTreeWidget(parent), m_Header(new CColorHeaderCtrl(this)) {
    setHeader(m_Header);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setItemDelegate(new ElidingDelegate(this));
    m_Header->setStretchLastSection(false);
    m_Header->setSectionsMovable(false);
}

QString CColorListCtrl::ShownText(const QModelIndex& index) const {
    auto* delegate = dynamic_cast<ElidingDelegate*>(itemDelegate());
    if (!index.isValid() || !delegate) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return delegate->CellOption(option, index).text;
}

bool CColorListCtrl::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString whole = index.data(Qt::DisplayRole).toString();
    if (index.isValid() && ShownText(index) != whole) {
        QToolTip::showText(help->globalPos(), whole, viewport(), visualRect(index));
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

void CColorListCtrl::SetHeaderGradient(COLORREF top, COLORREF bottom) {
    m_Header->SetGradient(top, bottom);
}

void CColorListCtrl::SetHeaderOwnerDraw() {
    m_Header->SetFlatColour(0x808080);
    m_Header->SetTextColour(0xffffff);
}

void CColorListCtrl::SetTextColour(COLORREF colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(colour));
    setPalette(pal);
}

void CColorListCtrl::SetBkColour(COLORREF colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(colour));
    pal.setColor(QPalette::AlternateBase, ToQColor(colour));
    setPalette(pal);
}

COLORREF CColorListCtrl::TextColour() const { return ToColorRef(palette().color(QPalette::Text)); }
COLORREF CColorListCtrl::BkColour() const { return ToColorRef(palette().color(QPalette::Base)); }
