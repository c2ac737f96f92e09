#include "ui/DriveDescription.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

#include "platform/DriveCatalog.h"

namespace {

constexpr int kDescriptionRole = Qt::UserRole + 41;
constexpr char kLabelName[] = "driveDescription";
constexpr int kGap = 6;
constexpr int kMinRoom = 160;   // pixels beside the list for a description
constexpr int kArrowRoom = 48;  // the list's drop-down arrow and margins

// Draws "E:\   sdb1, 15.9 GB, Generic SD/MMC" in the open list, the item's text staying "E:\".
class DescribedDriveDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString description = index.data(kDescriptionRole).toString();
        if (!description.isEmpty()) option->text += QStringLiteral("   ") + description;
    }
};

// Beside the list, up to the right edge of the shown frame the list stands in (else the
// dialog's), so the text never runs over the controls beside that frame. Frames a dialog hides
// once it is set up do not count, so this is done again when the dialog is shown.
// A list that leaves too little room beside it is narrowed to what a letter needs.
void PlaceLabel(QComboBox* combo, QLabel* label) {
    QWidget* parent = combo->parentWidget();
    QRect box = combo->geometry();
    int right = parent->width();
    for (QGroupBox* frame : parent->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        if (!frame->isHidden() && frame->geometry().contains(box)) right = std::min(right, frame->geometry().right());
    const int narrow = combo->fontMetrics().horizontalAdvance(QStringLiteral("W:\\")) + kArrowRoom;
    if (right - box.right() < kMinRoom && box.width() > narrow) {
        combo->resize(narrow, box.height());
        box = combo->geometry();
    }
    const int left = box.right() + 1 + kGap;
    label->setGeometry(left, box.top(), std::max(0, right - left - kGap), box.height());
}

// A tooltip takes a text that looks like markup as rich text: such a one is sent escaped, so a
// model or label written as "<b>..." shows as written.
QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void UpdateLabel(QComboBox* combo, QLabel* label) {
    PlaceLabel(combo, label);
    const QString text = combo->currentIndex() < 0 ? QString() : combo->currentData(kDescriptionRole).toString();
    label->setToolTip(PlainToolTip(text));
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width()));
}

}  // namespace

QString DescribeDrive(const QString& drive) { return ChooseDrive(drive).description; }

ChosenDrive ChooseDrive(const QString& drive) {
    ChosenDrive chosen;
    const char letter = drive.isEmpty() ? 0 : static_cast<char>(drive.at(0).toUpper().toLatin1());
    auto catalog = platform::DefaultDriveCatalog();
    if (letter == 0 || !catalog) return chosen;
    chosen.disk = catalog->DiskOfLetter(letter);
    if (!chosen.disk) return chosen;
    for (const platform::CatalogVolume& v : chosen.disk->volumes)
        if (v.letter == letter) chosen.description = QString::fromStdString(platform::DescribeDisk(*chosen.disk, v));
    return chosen;
}

QLabel* DriveDescriptionLabel(const QComboBox* combo) {
    QWidget* parent = combo ? combo->parentWidget() : nullptr;
    return parent ? parent->findChild<QLabel*>(QLatin1String(kLabelName), Qt::FindDirectChildrenOnly) : nullptr;
}

void ShowDriveDescriptions(QComboBox* combo) {
    if (!combo || !combo->parentWidget()) return;
    QWidget* parent = combo->parentWidget();
    QLabel* label = DriveDescriptionLabel(combo);
    if (!label) {
        label = new QLabel(parent);
        label->setObjectName(QLatin1String(kLabelName));
        label->setFont(combo->font());
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->show();
        combo->setItemDelegate(new DescribedDriveDelegate(combo));
        QObject::connect(combo, &QComboBox::currentIndexChanged, label, [combo, label] { UpdateLabel(combo, label); });
        QTimer::singleShot(0, label, [combo, label] { UpdateLabel(combo, label); });
    }
    int widest = combo->width();
    const QFontMetrics metrics(combo->font());
    for (int i = 0; i < combo->count(); ++i) {
        const QString description = DescribeDrive(combo->itemText(i));
        combo->setItemData(i, description, kDescriptionRole);
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i) + QStringLiteral("   ") + description) + 32);
    }
    combo->view()->setMinimumWidth(widest);
    UpdateLabel(combo, label);
}
