/*
 * Lists recordings from the main window's group table with a check box each and shows the total
 * size of the ticked ones. Its action button writes job records into the main window's job table
 * and asks it to start them. The constructor takes the mode from the main window's flags. exec
 * then runs OnInitDialog, which builds and scales the layout's controls, swaps the layout's list
 * for a CColorListCtrl, sets the texts for the mode and fills the rows. m_RowEntries and
 * m_RowSizes are appended in list-row order, so row i stands for group-table entry m_RowEntries[i]
 * and size m_RowSizes[i].
 */
#include "ui/BackUpDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>

#include "storage/RecorderTime.h"
#include "ui/ColorListCtrl.h"
#include "ui/Colour.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/DialogScaler.h"
#include "ui/DialogTemplate.h"
#include "ui/SkinBitmap.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYDlg.h"

namespace {

constexpr int kListCtrl = 1019;
constexpr int kActionButton = 1003;
constexpr int kSaveAllCheck = 1020;
constexpr int kSizeLabel = 1034;
constexpr int kChannelGroup = 1131;
constexpr int kChannelRadios[] = {1094, 1129, 1130};

constexpr unsigned kStrTitle = 421;
constexpr unsigned kStrSaveFile = 422;
constexpr unsigned kStrSaveAll = 423;
constexpr unsigned kStrChannelGroup = 424;
constexpr unsigned kStrChannelTexts[] = {425, 426, 427};
constexpr unsigned kStrWarning = 147;
constexpr unsigned kStrSelectFile = 303;
constexpr unsigned kStrSaveError = 305;
constexpr unsigned kColumnTexts[] = {102, 103, 104};
constexpr int kColumnWidths[] = {80, 120, 130};

struct ModeTexts {
    unsigned title;  // also the action button's
    unsigned all;
};

constexpr int kImageUnlocked = 0;
constexpr int kImageLocked = 1;
constexpr int kImageSize = 16;

const QString kUnknownSize = QStringLiteral("?   MB");

// Formats a recorder time value as year/month/day and hours:minutes:seconds.
QString RecorderTime(int64_t t) { return QString::fromStdString(FormatRecorderTime(t, "%Y/%m/%d %H:%M:%S")); }

// Image `index` of the list's strip of eight, black transparent.
QIcon ListImage(int index) {
    // The strip is loaded again for each icon. Image index starts at column index * 16, so index 1
    // covers columns 16 to 31.
    QPixmap strip = QPixmap::fromImage(LoadBuiltInBitmap(ids::kBmpListIcons));
    QPixmap image = strip.copy(index * kImageSize, 0, kImageSize, kImageSize);
    // Pure black pixels are masked out, so they draw as transparent.
    image.setMask(image.createMaskFromColor(Qt::black));
    return QIcon(image);
}

void Warn(QWidget* parent, unsigned text) {
    QMessageBox box(QMessageBox::Warning, UiText(kStrWarning), UiText(text), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

CBackUpDlg::CBackUpDlg(QWidget* parent) : CVxSkinDialog(kTemplateId, parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(LoadBuiltInIcon(ids::kIconProgram));
    // The main window comes from the global link, not from the parent. If it is not a CZTPLAYDlg,
    // m_pMain stays null and OnInitDialog fails.
    m_pMain = dynamic_cast<CZTPLAYDlg*>(CMainWindowLink::s_pMainWindow);
    if (m_pMain) {
        // The flags are checked in this order, so repair wins over delete, delete over unlock and
        // unlock over KML. With no flag set, the mode stays kSave.
        if (m_pMain->m_bRepairMode) m_eMode = Mode::kRepair;
        else if (m_pMain->m_bDeleteMode) m_eMode = Mode::kDelete;
        else if (m_pMain->m_bUnlockMode) m_eMode = Mode::kUnlock;
        else if (m_pMain->m_bKmlMode) m_eMode = Mode::kKml;
    }
}

CBackUpDlg::~CBackUpDlg() {
    if (m_bJobStarted || !m_pMain) return;
    // The main window's next command defaults to save.
    m_pMain->m_bDeleteMode = 0;
    m_pMain->m_bUnlockMode = 0;
    m_pMain->m_bKmlMode = 0;
}

int CBackUpDlg::exec() {
    // When initialisation fails, or it ended the dialog because no row is current, exec returns
    // Accepted without ever showing the dialog.
    if (!OnInitDialog() || m_bEnded) return QDialog::Accepted;
    return CVxSkinDialog::exec();
}

void CBackUpDlg::closeEvent(QCloseEvent* e) {
    // Closing through the window frame counts as accept, not reject, so exec returns Accepted on
    // every path.
    e->accept();
    accept();
}

bool CBackUpDlg::OnInitDialog() {
    const auto tmpl = LoadDialogTemplate(kTemplateId);
    if (!tmpl || !m_pMain) return false;
    CreateTemplateControls(this, *tmpl);
    // The template's list is a report-style list with check boxes here; it is the template's
    // last control, so the scaler still finds every control in order.
    if (QWidget* plain = FindCtrl(this, kListCtrl)) delete plain;
    // The plain list is deleted before the replacement takes its id, so FindCtrl can only find the
    // new list.
    m_pList = new CColorListCtrl(this);
    SetCtrlId(m_pList, kListCtrl);
    {
        DialogScaler scaler;
        scaler.Attach(this, *tmpl, 96.0);
    }
    setFixedSize(size());
    m_pSaveAll = qobject_cast<QCheckBox*>(FindCtrl(this, kSaveAllCheck));
    m_pSizeLabel = qobject_cast<QLabel*>(FindCtrl(this, kSizeLabel));
    // The save-mode texts are set first. For every other mode, the block below then overwrites the
    // title, the action button and the save-all text.
    SetLanguageTexts();

    const ModeTexts* texts = nullptr;
    // Each pair is a string id for the title (also used by the action button) and one for the
    // save-all check box.
    static constexpr ModeTexts kRepair{172, 173}, kDelete{349, 350}, kUnlock{32791, 32797}, kKml{141, 140};
    switch (m_eMode) {
    case Mode::kRepair: texts = &kRepair; break;
    case Mode::kDelete: texts = &kDelete; break;
    case Mode::kUnlock: texts = &kUnlock; break;
    case Mode::kKml: texts = &kKml; break;
    case Mode::kSave: break;
    }
    auto* action = qobject_cast<QAbstractButton*>(FindCtrl(this, kActionButton));
    if (texts) {
        setWindowTitle(UiText(texts->title));
        if (action) action->setText(UiText(texts->title));
        if (m_pSaveAll) m_pSaveAll->setText(UiText(texts->all));
    }
    if (m_pSizeLabel) {
        // Repair sizes are not known, so that mode starts with the unknown text. The other modes
        // start at zero MB, and KML hides the label.
        m_pSizeLabel->setText(m_eMode == Mode::kRepair ? kUnknownSize : QStringLiteral("0   MB"));
        m_pSizeLabel->setVisible(m_eMode != Mode::kKml);
    }

    m_pList->setColumnCount(3);
    QStringList headers;
    for (unsigned t : kColumnTexts) headers << UiText(t);
    m_pList->setHeaderLabels(headers);
    for (int i = 0; i < 3; ++i) m_pList->SetColumnWidth(i, kColumnWidths[i]);
    m_pList->setIconSize(QSize(kImageSize, kImageSize));
    m_pList->SetTextColour(0x000000);
    // The titles are not drawn by the header here: they look as the system's headers do.
    m_pList->Header()->SetFlatColour(ToColorRef(palette().color(QPalette::Button)));
    m_pList->Header()->SetTextColour(ToColorRef(palette().color(QPalette::ButtonText)));

    // With no current row, the dialog ends in every mode, but only non-repair modes warn.
    // Returning true with m_bEnded set makes exec skip showing it.
    if (m_pMain->m_nCurGroup < 0) {
        if (m_eMode != Mode::kRepair) Warn(this, kStrSelectFile);
        m_bEnded = true;
        return true;
    }
    FillRows();
    // The third radio is ticked, then the group box and all three radios are hidden, so that
    // choice stays fixed and out of sight.
    if (auto* all = qobject_cast<QRadioButton*>(FindCtrl(this, kChannelRadios[2]))) all->setChecked(true);
    for (int id : {kChannelGroup, kChannelRadios[0], kChannelRadios[1], kChannelRadios[2]})
        if (QWidget* w = FindCtrl(this, id)) w->hide();

    // The signals are connected after FillRows, so adding rows and setting their first check state
    // does not call OnItemchangedList.
    connect(m_pList, &QTreeWidget::itemChanged, this, [this] { OnItemchangedList(); });
    if (m_pSaveAll) connect(m_pSaveAll, &QAbstractButton::clicked, this, [this] { OnBnClickedSaveAll(); });
    if (action) connect(action, &QAbstractButton::clicked, this, [this] { OnBnClickedSaveFile(); });
    return true;
}

void CBackUpDlg::SetLanguageTexts() {
    setWindowTitle(UiText(kStrTitle));
    if (auto* action = qobject_cast<QAbstractButton*>(FindCtrl(this, kActionButton))) action->setText(UiText(kStrSaveFile));
    if (m_pSaveAll) m_pSaveAll->setText(UiText(kStrSaveAll));
    if (QWidget* group = FindCtrl(this, kChannelGroup)) group->setWindowTitle(UiText(kStrChannelGroup));
    for (int i = 0; i < 3; ++i)
        if (auto* radio = qobject_cast<QAbstractButton*>(FindCtrl(this, kChannelRadios[i])))
            radio->setText(UiText(kStrChannelTexts[i]));
}

void CBackUpDlg::FillRows() {
    // Repair lists every damaged entry, numbered by its row (row 2 shows "3") with an unknown end
    // time. The other modes list only the entries of the current row, numbered "G<row+1>-<n>": the
    // second such entry of row 0 is "G1-2". Unlock mode also skips entries that are not locked.
    const auto& table = m_pMain->m_pGroupTable;
    const int current = m_pMain->m_nCurGroup;
    int running = 0;
    for (int e = 0; e < static_cast<int>(table.size()); ++e) {
        const CZTPLAYDlg::RecordingEntry& r = table[e];
        const bool locked = CZTPLAYDlg::IsLocked(r);
        QString id;
        QString end = RecorderTime(r.end);
        int image = kImageUnlocked;
        if (m_eMode == Mode::kRepair) {
            if (!r.damaged) continue;
            id = QString::asprintf("%d", r.row + 1);
            end = QStringLiteral("??: ??: ??");
        } else {
            if (r.row != current) continue;
            if (m_eMode == Mode::kUnlock && !locked) continue;
            id = QString::asprintf("G%d-%d", current + 1, ++running);
            // Set only in unlock mode, once a locked entry is listed. It is later passed to
            // StartJob and makes the saved entries' lock flags clear.
            if (m_eMode == Mode::kUnlock) m_bLockedRows = 1;
            image = locked ? kImageLocked : kImageUnlocked;
        }
        auto* item = new QTreeWidgetItem;
        item->setText(0, id);
        item->setIcon(0, ListImage(image));
        item->setText(1, RecorderTime(r.start));
        item->setText(2, end);
        item->setCheckState(0, Qt::Unchecked);
        m_pList->addTopLevelItem(item);
        // Both vectors grow once for each added row, which keeps them aligned with the list's row
        // indexes.
        m_RowEntries.push_back(e);
        m_RowSizes.push_back(r.sizeMiB);
    }
}

void CBackUpDlg::OnItemchangedList() {
    // Adds up the sizes of the ticked rows. In repair mode any ticked row sets the sum to -1 and
    // stops the loop, which shows the unknown text. Ticked rows of 12.7 and 3.6 MiB show "16  MB",
    // because the sum is truncated. An empty tick set shows the unknown text, and ticked rows that
    // sum to exactly zero show "1  MB".
    double sum = 0;
    bool anyTicked = false, anyUnticked = false;
    for (int i = 0; i < m_pList->topLevelItemCount(); ++i) {
        const bool ticked = m_pList->topLevelItem(i)->checkState(0) == Qt::Checked;
        anyUnticked = anyUnticked || !ticked;
        if (!ticked) continue;
        anyTicked = true;
        if (m_eMode == Mode::kRepair) {
            sum = -1;
            break;
        }
        sum += m_RowSizes[static_cast<size_t>(i)];
    }
    // While save-all is on, any unticked row clears both the check box and m_bSelectAll.
    if (m_bSelectAll && anyUnticked && m_pSaveAll) {
        m_pSaveAll->setChecked(false);
        m_bSelectAll = 0;
    }
    if (!m_pSizeLabel) return;
    if (sum > 0) m_pSizeLabel->setText(QString::asprintf("%d  MB", static_cast<int>(sum)));
    else if (sum < 0 || !anyTicked) m_pSizeLabel->setText(kUnknownSize);
    else m_pSizeLabel->setText(QStringLiteral("1  MB"));
    update();
}

void CBackUpDlg::OnBnClickedSaveAll() {
    // Each setCheckState emits itemChanged, so OnItemchangedList recomputes the label row by row.
    // m_bSelectAll is set only after every row is ticked, so those calls do not clear the check
    // box.
    const bool on = m_pSaveAll && m_pSaveAll->isChecked();
    for (int i = 0; i < m_pList->topLevelItemCount(); ++i)
        m_pList->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    if (on) m_bSelectAll = 1;
}

void CBackUpDlg::OnBnClickedSaveFile() {
    CZTPLAYDlg& main = *m_pMain;
    // The records of a running job stay where the engine reads them.
    if (main.IsJobBusy()) return;
    const int n = m_pList->topLevelItemCount();
    // One record slot is made per list row, which is the most that can be used. count tracks how
    // many slots are filled.
    main.m_pJobTable.assign(static_cast<size_t>(n), GroupTaskEntry{});
    main.m_dJobTotal = 0;
    const auto& table = main.m_pGroupTable;
    std::vector<int> unlocked;
    int before = 0;  // recordings up to the one selected again after the job
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (m_pList->topLevelItem(i)->checkState(0) != Qt::Checked) continue;
        const int e = m_RowEntries[static_cast<size_t>(i)];
        const CZTPLAYDlg::RecordingEntry& r = table[static_cast<size_t>(e)];
        // Counts the ticked entries at or before m_nResumeEntry. Once the job has started,
        // m_nResumeEntry is reduced by this amount.
        if (e <= main.m_nResumeEntry) ++before;
        GroupTaskEntry& task = main.m_pJobTable[static_cast<size_t>(count)];
        task.nDirIndex = r.dirIndex;
        // Only repair records also set nSecondIndex to the entry.
        if (m_eMode == Mode::kRepair) task.nSecondIndex = e;
        task.nFirstIndex = e;
        task.nCount = 1;
        // A repair writes in place: its records name no output.
        if (m_eMode != Mode::kRepair && !CZTPLAYDlg::SetTaskBasePath(task, main.m_strBackupFolder, 'F', r.start)) {
            Warn(this, kStrSaveError);
            return;
        }
        if (m_bLockedRows) unlocked.push_back(e);
        // Each entry adds its gapless span to the job total. The span is skipped when gaplessEnd
        // is not positive.
        if (r.gaplessEnd > 0) main.m_dJobTotal += static_cast<double>(r.gaplessEnd - r.gaplessStart);
        // Neighbouring recordings form one record, except for a repair.
        if (m_eMode != Mode::kRepair && count > 0) {
            GroupTaskEntry& previous = main.m_pJobTable[static_cast<size_t>(count - 1)];
            // Suppose the previous record has nFirstIndex 4 and nCount 2, and e is 6. Then the new
            // slot is reset and the previous record grows to nCount 3. count does not advance, so
            // the next entry reuses the slot.
            if (previous.nFirstIndex + previous.nCount == e) {
                task = GroupTaskEntry{};
                ++previous.nCount;
                continue;
            }
        }
        ++count;
    }
    // With nothing ticked, the dialog closes without a job, and the destructor later clears the
    // main window's flags.
    if (count == 0) {
        accept();
        return;
    }
    // If the start fails, the dialog stays open, and the lock flags and resume entry are left
    // unchanged.
    if (!main.StartJob(m_bLockedRows, count, main.m_dJobTotal)) {
        Warn(this, kStrSaveError);
        return;
    }
    // The unlocked entries' lock flags are cleared only after the job has actually started.
    for (int e : unlocked) main.m_pGroupTable[static_cast<size_t>(e)].lockFlags = 0;
    main.m_nResumeEntry -= before;
    // Setting m_bJobStarted keeps the destructor from clearing the main window's mode flags.
    m_bJobStarted = 1;
    accept();
}
