#include "ui/ColorListCtrl.h"

#include <QApplication>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace {

// Pixels a text's painted width can exceed its rounded advance by.
constexpr int kRoundingRoom = 8;

// Draws a cell's text cut with "…" to the room the style leaves it beside the check box and
// the image, so a cut never falls mid-letter at the column's edge.
class ElidingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The option a cell is painted from, its text cut to fit.
    QStyleOptionViewItem CellOption(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const int room = TextRect(opt).width() - 2 * Margin(opt);
        opt.text = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, std::max(0, room));
        opt.textElideMode = Qt::ElideNone;
        return opt;
    }

    // The width a cell's column needs to show its text whole: what lies left of the text (the
    // check box, the image), the margins and the text.
    int WholeWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        if (opt.text.isEmpty()) return 0;
        const int advance = opt.fontMetrics.horizontalAdvance(opt.text);
        opt.rect.setWidth(TextRect(opt).left() - opt.rect.left() + 2 * Margin(opt) + advance);
        // The advance is rounded and the text's own width is not: up to where the cut stops.
        for (int more = 0; more < kRoundingRoom && CellOption(opt, index).text != opt.text; ++more)
            opt.rect.setWidth(opt.rect.width() + 1);
        return opt.rect.width();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QStyleOptionViewItem opt = CellOption(option, index);
        Style(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }

private:
    static QStyle* Style(const QStyleOptionViewItem& opt) {
        return opt.widget ? opt.widget->style() : QApplication::style();
    }
    // The style keeps this margin on both sides of the text it draws.
    static int Margin(const QStyleOptionViewItem& opt) {
        return Style(opt)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    }
    // Where the style draws the text: as wide as the text, or the room the cell has for it.
    static QRect TextRect(const QStyleOptionViewItem& opt) {
        return Style(opt)->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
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

QStyleOptionViewItem CColorListCtrl::OptionOf(const QModelIndex& index) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

QString CColorListCtrl::ShownText(const QModelIndex& index) const {
    auto* delegate = dynamic_cast<ElidingDelegate*>(itemDelegate());
    if (!index.isValid() || !delegate) return {};
    return delegate->CellOption(OptionOf(index), index).text;
}

int CColorListCtrl::ColumnNeed(int column) const {
    auto* delegate = dynamic_cast<ElidingDelegate*>(itemDelegate());
    int need = header()->sectionSizeHint(column);
    if (!delegate) return need;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        const QModelIndex index = model()->index(r, column);
        need = std::max(need, delegate->WholeWidth(OptionOf(index), index));
    }
    return need;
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
