#include "ui/MessageBoxTitle.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace {

// The frame's icon and its minimise and close buttons beside the title, and its margins.
constexpr int kFrameButtonsWidth = 120;
constexpr char kFittedProperty[] = "kivTitleFitted";

class TitleFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The box fixes its own size when it is shown: the spacer is in its layout before that.
        if (event->type() != QEvent::Show) return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || box->property(kFittedProperty).toBool()) return false;
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (!grid) return false;
        box->setProperty(kFittedProperty, true);
        const int margins = grid->contentsMargins().left() + grid->contentsMargins().right();
        grid->addItem(new QSpacerItem(MessageBoxTitleWidth(*box) - margins, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
        return false;
    }
};

}  // namespace

int MessageBoxTitleWidth(const QMessageBox& box) {
    // The platform shows "title — program" unless the title is the program's name.
    const QString program = QGuiApplication::applicationDisplayName();
    const QString title = box.windowTitle();
    const QString shown = title.isEmpty() || title == program ? program : title + QStringLiteral(" \u2014 ") + program;
    QFont bold = box.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(shown) + kFrameButtonsWidth;
}

void FitMessageBoxesToTitles() {
    static QObject* filter = nullptr;
    if (filter || !qApp) return;
    filter = new TitleFit(qApp);
    QObject::connect(filter, &QObject::destroyed, [] { filter = nullptr; });
    qApp->installEventFilter(filter);
}
