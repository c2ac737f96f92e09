#pragma once
// The source dialog (dialog 210): the user chooses what the main window opens, a card by its
// drive (DISK), one recording file (FILE) or a folder (PATH), and the card password when one
// is asked for. Apply writes the choice into the main window (CMainWindowLink::s_pMainWindow)
// and, for a card, opens its source control object in slot 0 with "car2://N".
//
// The controls are made and filled when the dialog is first shown; an object that is never
// shown only lists the drives (RefreshSources).

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

#include "ui/MainWindowLink.h"

class QComboBox;
class QLineEdit;
class QRadioButton;

class CSourcegetDlg : public QDialog {
public:
    using STRUCT_DRIVER = ::STRUCT_DRIVER;
    using STRUCT_SOURCE = ::STRUCT_SOURCE;

    // control ids of the layout
    static constexpr int kDiskRadio = 1038;
    static constexpr int kDriveCombo = 1049;
    static constexpr int kPasswordEdit = 1025;
    static constexpr int kPasswordLabel = 65535;
    static constexpr int kFileRadio = 1109;
    static constexpr int kFileEdit = 1093;
    static constexpr int kFileBrowse = 1000;
    static constexpr int kPathRadio = 1094;
    static constexpr int kFolderEdit = 1036;
    static constexpr int kFolderBrowse = 1001;
    static constexpr int kApply = 1005;

    // The choice of a card goes into *pSource (the main window's m_Source).
    explicit CSourcegetDlg(STRUCT_SOURCE* pSource, QWidget* parent = nullptr);

    // Fills m_DriverList and m_SourceList from the drive catalog; gives 1.
    int RefreshSources();
    // Every card volume of the drive catalog as {1, "E:\"}, in letter order; gives true.
    bool GetDriveList(std::vector<STRUCT_DRIVER>& drivers);
    void BuildSourceList(const std::vector<STRUCT_DRIVER>& drivers, std::vector<STRUCT_SOURCE>& sources);

    bool OnInitDialog();
    void SetLanguageTexts();
    void OnBnClickedApply();
    // The window's close box: the drive shown in the combo box is remembered.
    void OnClose();

    STRUCT_SOURCE* m_pSource;
    std::vector<STRUCT_DRIVER> m_DriverList;
    std::vector<STRUCT_SOURCE> m_SourceList;
    char m_cMode = 'C';  // 'C' card, 'F' file, 'L' folder or file list

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnCbnSelchangeDrive();
    // Enables the password field when the card selected is protected, disables it when the card
    // takes the empty password.
    void FollowSelectedCardPassword();
    void OnBnClickedFileBrowse();
    void OnBnClickedFolderBrowse();

    bool m_bInitDone = false;
    QRadioButton* m_pDiskRadio = nullptr;
    QRadioButton* m_pFileRadio = nullptr;
    QRadioButton* m_pPathRadio = nullptr;
    QComboBox* m_pDriveCombo = nullptr;
    QLineEdit* m_pPasswordEdit = nullptr;
    QLineEdit* m_pFileEdit = nullptr;
    QLineEdit* m_pFolderEdit = nullptr;
};

// The physical drive number (0..9) and partition number (1.., 0 for a whole disk) of the card
// volume with this drive letter; false when the letter names no card volume of the drive
// catalog or its disk has no number the card worker can read.
bool GetDeviceNumber(QChar letter, int32_t* pDevice, int32_t* pPartition);
// Opens a card source in the main window's source control slot `slot` (creating the object
// there when the slot is empty) and moves `slot` on to the next one.
void AddCardSource(int32_t& slot, const QString& source);
