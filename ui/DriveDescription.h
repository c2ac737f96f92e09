#pragma once
// What a drive list shows beside each letter: the disk behind it (kernel name, size, model,
// volume label), so that two cards are told apart by more than a letter. The letters stay the
// items' texts; the description is drawn beside them in the open list, and shown in a label
// beside the closed list for the drive selected.

#include <QString>

#include <optional>

#include "platform/DriveCatalog.h"

class QComboBox;
class QLabel;

// The description of the disk behind a drive text such as "E:\"; empty when it names none.
QString DescribeDrive(const QString& drive);

// The disk behind a drive text as one look at the system finds it, and its description: what
// the user is asked about is the disk a command then writes, and nothing that came since.
struct ChosenDrive {
    std::optional<platform::CatalogDisk> disk;  // none when the text names no disk
    QString description;
};
ChosenDrive ChooseDrive(const QString& drive);

// Gives the list's items their descriptions and keeps the label beside it (made on the first
// call) showing the selected one's. Called again after the list was filled anew.
void ShowDriveDescriptions(QComboBox* combo);

// The label beside the list, or nullptr before ShowDriveDescriptions.
QLabel* DriveDescriptionLabel(const QComboBox* combo);
