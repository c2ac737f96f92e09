#pragma once
// The backup dialog (template 186): the recordings of the main window's current list row (in
// repair mode every damaged recording) with a check box each and the size of the ticked ones;
// its action button turns the ticked recordings into job records in the main window's job
// table and has the main window start them as one job. The mode comes from the main window's
// flags: repair, delete, unlock, KML, else save.

#include <cstdint>
#include <vector>

#include "ui/VxSkinDialog.h"

class CColorListCtrl;
class CZTPLAYDlg;
class QCheckBox;
class QLabel;
class QTreeWidgetItem;

class CBackUpDlg : public CVxSkinDialog {
public:
    static constexpr int kTemplateId = 186;
    enum class Mode { kSave, kRepair, kDelete, kUnlock, kKml };

    // The main window is the program's (CMainWindowLink::s_pMainWindow).
    explicit CBackUpDlg(QWidget* parent = nullptr);
    // Without a started job the delete, unlock and KML flags of the main window are cleared.
    ~CBackUpDlg() override;
    CBackUpDlg(const CBackUpDlg&) = delete;
    CBackUpDlg& operator=(const CBackUpDlg&) = delete;

    bool OnInitDialog();
    void SetLanguageTexts();
    void OnItemchangedList();
    void OnBnClickedSaveAll();
    void OnBnClickedSaveFile();

    Mode GetMode() const { return m_eMode; }
    CColorListCtrl* List() const { return m_pList; }
    bool JobStarted() const { return m_bJobStarted != 0; }

    int exec() override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void FillRows();
    // The group-table index each row stands for.
    std::vector<int> m_RowEntries;
    std::vector<double> m_RowSizes;  // MiB
    CZTPLAYDlg* m_pMain = nullptr;
    CColorListCtrl* m_pList = nullptr;
    QCheckBox* m_pSaveAll = nullptr;
    QLabel* m_pSizeLabel = nullptr;
    Mode m_eMode = Mode::kSave;
    uint8_t m_bLockedRows = 0;
    int32_t m_bSelectAll = 0;
    uint8_t m_bJobStarted = 0;
    bool m_bEnded = false;  // the dialog ended during its initialisation
};
