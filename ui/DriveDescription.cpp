#include "ui/DriveDescription.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyledItemDelegate>

#include <algorithm>

#include "platform/DriveCatalog.h"

namespace {

constexpr int kDescriptionRole = Qt::UserRole + 41;
constexpr char kLabelName[] = "driveDescription";
constexpr int kGap = 6;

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

void UpdateLabel(QComboBox* combo, QLabel* label) {
    const QString text = combo->currentIndex() < 0 ? QString() : combo->currentData(kDescriptionRole).toString();
    label->setToolTip(text);
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width()));
}

}  // namespace

QString DescribeDrive(const QString& drive) {
    if (drive.isEmpty() || drive.at(0).toLatin1() == 0) return {};
    auto catalog = platform::DefaultDriveCatalog();
    return catalog ? QString::fromStdString(platform::DescribeLetter(*catalog, drive.at(0).toLatin1())) : QString();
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
        // Beside the list, up to the right edge of the frame the list stands in (else the
        // dialog's), so the text never runs over the controls beside that frame.
        const QRect box = combo->geometry();
        int right = parent->width();
        for (QGroupBox* frame : parent->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
            if (frame->geometry().contains(box)) right = std::min(right, frame->geometry().right());
        const int left = box.right() + 1 + kGap;
        label->setGeometry(left, box.top(), std::max(0, right - left - kGap), box.height());
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->show();
        combo->setItemDelegate(new DescribedDriveDelegate(combo));
        QObject::connect(combo, &QComboBox::currentIndexChanged, label, [combo, label] { UpdateLabel(combo, label); });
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
