// The main window: the card jobs started from the list: save, KML, delete, unlock and repair, with their progress and results.

#include "ui/ZTPLAYDlg.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/ZT.h"
#include "storage/RecorderTime.h"
#include "ui/BackUpDlg.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GridCtrl.h"
#include "ui/Settings.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiText.h"

namespace {

// Starts save, KML export, delete, unlock and repair jobs on the groups ticked in the list, then
// follows each job to its end. The command handlers pause playback and the map, get a folder or a
// confirmation, and call BuildCheckedJob. BuildCheckedJob turns each ticked row into one
// GroupTaskEntry, and HandOverJob passes that table to the matching KMRL_*ByGroup call. With no
// row ticked, a CBackUpDlg opens instead, with a mode flag set first so that StartJob knows which
// kind of job to hand over. While a job runs, OnProgressStep advances the bar; OnJobFinished, or a
// failure in OnPlayError, leads to EndJob. EndJob clears the job table and, after a delete, unlock
// or repair, reloads the source and rebuilds the list and grid.
constexpr unsigned kStrSaveError = 305;
constexpr unsigned kStrSelectDefaultFolder = 326;
constexpr unsigned kStrNoDefaultFolder = 327;
constexpr unsigned kStrCardLocked = 328;
constexpr unsigned kStrSettingFailed = 310;
constexpr unsigned kStrSelectBackupFolder = 335;
constexpr unsigned kStrRepairComplete = 336;
constexpr unsigned kStrSureDelete = 351;
constexpr unsigned kStrSureUnlock = 352;
constexpr unsigned kStrDeleteLocked = 354;

// Save and KML jobs go to the engine on kSaveChannel; delete, unlock and repair jobs go on
// kCardChannel.
constexpr int kSaveChannel = 3;
constexpr int kCardChannel = 0;
constexpr size_t kSettingMax = 260;

// The controls a delete, unlock or repair job disables, and its end enables again in part.
constexpr int kJobControls[] = {ids::kOpen, ids::kPlayPause, ids::kSnapshot, ids::kSave, ids::kSlow,
                                ids::kFast, ids::kToolBox, ids::kList, ids::kGrid};
// RestoreIdleState turns only these back on; the rest of kJobControls are left as SetButtonState
// sets them.
constexpr int kIdleControls[] = {ids::kOpen, ids::kToolBox, ids::kList, ids::kGrid};

// Returns the button that closed the box. Text id kStrSettingFailed takes its words from
// settings::FailedText(); every other id goes through UiText.
int ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, unsigned text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
    QMessageBox box(icon, title, text == kStrSettingFailed ? settings::FailedText() : UiText(text), buttons, parent);
    return box.exec();
}

// Only an Ok click counts as yes; Cancel, or any other way of closing the box, counts as no.
bool Ask(QWidget* parent, unsigned text) {
    return ShowBox(parent, QMessageBox::Question, parent->windowTitle(), text,
                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

// Resets the position and text as well as hiding the bar, so the next ShowJobProgress starts from
// an empty bar.
void HideJobBar(CTextProgressCtrl* bar) {
    bar->hide();
    bar->SetPos(0);
    bar->SetWindowText(QString());
}

// The setting defaults to empty when it is missing, and is cut to kSettingMax - 1 characters: a
// 300-character value keeps its first 259.
QString ReadBackupFolderSetting() {
    std::string folder = settings::Read(settings::kFolderPath, settings::kPath, "");
    if (folder.size() >= kSettingMax) folder.resize(kSettingMax - 1);
    return QString::fromStdString(folder);
}

}  // namespace

// Builds a strftime-style pattern of the prefix followed by year, month, day, hour, minute and
// second joined by hyphens, and appends the result directly to folder. The folder therefore needs
// its trailing '/', which SelectBackupFolder adds. Returns false if the time cannot be formatted
// or if the path plus its terminator does not fit in szBasePath; in either case the field is left
// untouched.
bool CZTPLAYDlg::SetTaskBasePath(GroupTaskEntry& task, const QString& folder, char prefix, int64_t time) {
    const char format[] = {prefix, '%', 'Y', '-', '%', 'm', '-', '%', 'd', '-', '%', 'H',
                           '-', '%', 'M', '-', '%', 'S', '\0'};
    const std::string name = FormatRecorderTime(time, format);
    if (name.empty()) return false;
    const std::u16string path = (folder + QString::fromStdString(name)).toStdU16String();
    // The field keeps its terminating zero.
    if (path.size() >= std::size(task.szBasePath)) return false;
    // The field is zero-filled first, so no tail of an earlier, longer path is left and the
    // terminator is always present.
    std::fill(std::begin(task.szBasePath), std::end(task.szBasePath), u'\0');
    std::copy(path.begin(), path.end(), task.szBasePath);
    return true;
}

// ---- Commands ----

void CZTPLAYDlg::OnSave() { SaveOrKml(false); }

void CZTPLAYDlg::OnExportKml() { SaveOrKml(true); }

// Also serves repair through m_bRepairMode, which skips the folder steps entirely. Otherwise
// playback is paused, a folder is picked, and a cancelled picker gives up at once.
void CZTPLAYDlg::SaveOrKml(bool kml) {
    if (IsJobBusy()) return;
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    // This is read before anything pauses playback, so the later OnPlayPause calls know whether
    // they are undoing a pause made here.
    const bool played = !m_bPaused && KMRL_IsPlaying(player);
    setEnabled(false);
    if (!m_bRepairMode) {
        if (played) OnPlayPause();
        SelectBackupFolder();
        if (!m_bFolderChosen) {
            setEnabled(true);
            update();
            return;
        }
        // An empty folder after the picker falls back to Get_FolderPath. A zero result from it
        // toggles back the pause made above and gives up.
        if (m_strBackupFolder.isEmpty() && Get_FolderPath() == 0) {
            if (played) OnPlayPause();
            setEnabled(true);
            return;
        }
    }
    setEnabled(true);
    TellMapWindow(MapJobNews::kPause);

    // A ticked row is kept only when its damage matches the job: repair keeps damaged rows, while
    // save and KML keep undamaged ones. A row with no table entry counts as undamaged. For
    // example, in repair mode with row 0 damaged and row 1 intact, both ticked, row 1 is unticked
    // and only row 0 is repaired.
    bool anyTicked = false;
    for (int r = 0; r < m_pList->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = m_pList->topLevelItem(r);
        if (item->checkState(0) != Qt::Checked) continue;
        const int s = EntryOfListRow(r);
        const bool damaged = s >= 0 && m_pGroupTable[s].damaged != 0;
        if (damaged != (m_bRepairMode != 0)) item->setCheckState(0, Qt::Unchecked);
        else anyTicked = true;
    }
    if (anyTicked) {
        if (m_bRepairMode) {
            m_bRepairStarted = 1;
            RepairCheckedGroups();
        } else if (kml) {
            ExportKmlCheckedGroups();
        } else {
            BackupCheckedGroups();
        }
        update();
        return;
    }
    // With nothing usable ticked, the dialog takes over. StartJob picks the KML kind while
    // m_bKmlMode is set.
    if (kml) m_bKmlMode = 1;
    CBackUpDlg dialog;
    dialog.exec();
    TellMapWindow(MapJobNews::kRedraw);
    update();
}

// Needs a grid row picked below the header. f is that row's 1-based entry number, and it must lie
// within the table.
void CZTPLAYDlg::OnDelete() {
    if (IsJobBusy()) return;
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (!m_bPaused && KMRL_IsPlaying(player)) OnPlayPause();
    TellMapWindow(MapJobNews::kPause);
    const int n = static_cast<int>(m_pGroupTable.size());
    const int f = m_pGrid->currentRow() + 1;
    if (n == 0 || m_bGridHeaderHit || f < 1 || f > n) return;
    CheckGridFileIndx(f);
    // Computes where playback should resume after EndJob reloads. For entries in rows [0,0,1,2,2]
    // with the fifth entry current (index 4, row 2) and rows 0 and 1 ticked, this gives 4 - 2 - 1
    // = 1.
    m_nResumeEntry = f - 1;
    const int current = m_pGroupTable[f - 1].row;

    bool anyTicked = false;
    for (int r = 0; r < m_pList->topLevelItemCount(); ++r) {
        if (m_pList->topLevelItem(r)->checkState(0) != Qt::Checked) continue;
        anyTicked = true;
        if (r > current) continue;
        // Recordings of rows up to the current one disappear before it.
        for (const RecordingEntry& e : m_pGroupTable) m_nResumeEntry -= e.row == r ? 1 : 0;
    }
    if (anyTicked) {
        m_bDeleteMode = 1;
        if (Ask(this, kStrSureDelete)) {
            DeleteCheckedGroups();
        } else {
            m_bDeleteMode = 0;
            UntickAllRows();
        }
    } else {
        // With no tick, only the current list row is looked at: if it is locked, a second
        // confirmation is asked before the dialog opens.
        const int s = EntryOfListRow(m_nCurGroup);
        if (s >= 0 && IsLocked(m_pGroupTable[s]) && !Ask(this, kStrDeleteLocked)) return;
        m_bDeleteMode = 1;
        CBackUpDlg dialog;
        dialog.exec();
    }
    TellMapWindow(MapJobNews::kRedraw);
    update();
}

// Unlike OnDelete, m_bUnlockMode is set only after the Ok; a cancel just clears the ticks.
void CZTPLAYDlg::OnUnlock() {
    if (IsJobBusy()) return;
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (!m_bPaused && KMRL_IsPlaying(player)) OnPlayPause();
    TellMapWindow(MapJobNews::kPause);
    bool anyTicked = false;
    for (int r = 0; r < m_pList->topLevelItemCount(); ++r)
        anyTicked = anyTicked || m_pList->topLevelItem(r)->checkState(0) == Qt::Checked;
    if (anyTicked) {
        if (Ask(this, kStrSureUnlock)) {
            m_bUnlockMode = 1;
            UnlockCheckedGroups();
        } else {
            UntickAllRows();
        }
    } else {
        m_bUnlockMode = 1;
        CBackUpDlg dialog;
        dialog.exec();
    }
    TellMapWindow(MapJobNews::kRedraw);
    update();
}

// m_bRepairMode is set only for the span of OnSave. Any CBackUpDlg that SaveOrKml opens runs
// modally inside that call, so the flag is still set while it is open.
void CZTPLAYDlg::OnRepairVideo() {
    if (IsJobBusy()) return;
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (!m_bPaused && KMRL_IsPlaying(player)) OnPlayPause();
    m_bRepairMode = 1;
    OnSave();
    m_bRepairMode = 0;
}

void CZTPLAYDlg::UntickAllRows() {
    for (int r = 0; r < m_pList->topLevelItemCount(); ++r) m_pList->topLevelItem(r)->setCheckState(0, Qt::Unchecked);
}

// ---- Records and hand-over ----

bool CZTPLAYDlg::BackupCheckedGroups() { return BuildCheckedJob(JobKind::kSave); }
bool CZTPLAYDlg::DeleteCheckedGroups() { return BuildCheckedJob(JobKind::kDelete); }
bool CZTPLAYDlg::UnlockCheckedGroups() { return BuildCheckedJob(JobKind::kUnlock); }
bool CZTPLAYDlg::RepairCheckedGroups() { return BuildCheckedJob(JobKind::kRepair); }
bool CZTPLAYDlg::ExportKmlCheckedGroups() { return BuildCheckedJob(JobKind::kKml); }

// Makes one task per ticked row that has a table entry, holding the row's directory index, its
// first entry index and its entry count. A delete's progress is weighed in entries and every other
// job's in gapless seconds. For example, deleting two rows of 3 and 2 entries gives a total of 5,
// a step of 0.2, and 20 points on the bar per progress message.
bool CZTPLAYDlg::BuildCheckedJob(JobKind kind) {
    if (IsJobBusy()) return false;
    m_dProgressStep = 0;
    m_bJobRunning = 1;
    m_strJobBase.clear();
    m_pJobTable.clear();
    m_pJobTable.reserve(static_cast<size_t>(m_pList->topLevelItemCount()));
    KMRL_StopCtrl(m_pCtrl[0]);

    const bool cardEdit = kind == JobKind::kDelete || kind == JobKind::kUnlock;
    std::vector<int> unlockedRows;
    double total = 0;
    bool fits = true;
    for (int r = 0; r < m_pList->topLevelItemCount(); ++r) {
        if (m_pList->topLevelItem(r)->checkState(0) != Qt::Checked) continue;
        const int s = EntryOfListRow(r);
        if (s < 0) continue;
        int n = 0;
        double w = 0;
        // This relies on FillFileList placing each row's entries next to each other, starting at
        // EntryOfListRow's index. Entries with no gaplessEnd add no seconds.
        for (size_t k = static_cast<size_t>(s); k < m_pGroupTable.size() && m_pGroupTable[k].row == r; ++k, ++n)
            if (m_pGroupTable[k].gaplessEnd > 0)
                w += static_cast<double>(m_pGroupTable[k].gaplessEnd - m_pGroupTable[k].gaplessStart);
        total += kind == JobKind::kDelete ? n : w;
        if (kind == JobKind::kSave || kind == JobKind::kKml) {
            SetButtonState(7);
        } else {
            SetJobControlsEnabled(false);
        }
        GroupTaskEntry task{};
        task.nDirIndex = m_pGroupTable[s].dirIndex;
        task.nFirstIndex = s;
        task.nCount = n;
        // A repair writes in place: its records name no output.
        if (kind != JobKind::kRepair)
            fits = fits && SetTaskBasePath(task, m_strBackupFolder, 'G', m_pGroupTable[s].gaplessStart);
        // After the loop, this holds the path of the last ticked row.
        m_strJobBase = QString::fromStdU16String(task.szBasePath);
        m_pJobTable.push_back(task);
        // Only delete and unlock remember locked rows: their padlocks are taken off once the
        // engine has the job.
        if (cardEdit && IsLocked(m_pGroupTable[s])) unlockedRows.push_back(r);
    }
    const int channel = kind == JobKind::kSave || kind == JobKind::kKml ? kSaveChannel : kCardChannel;
    // A zero total gives a zero step, and ShowJobProgress then shows the bar with no percentage.
    const bool started = fits && !m_pJobTable.empty() && HandOverJob(kind, channel, total > 0 ? 1.0 / total : 0.0);
    if (!started) {
        // A folder too long for the records' path field, or the engine did not start the job.
        RestoreIdleState();
        m_bJobRunning = 0;
        m_pJobTable.clear();
        m_pJobTable.shrink_to_fit();
        m_bDeleteMode = m_bUnlockMode = m_bRepairStarted = 0;
        ShowBox(this, QMessageBox::Warning, UiText(147), kStrSaveError);
        return false;
    }
    // The job is the engine's now: the rows it unlocks or deletes lose their padlock.
    m_JobUnlockedRows.clear();
    for (int r : unlockedRows) {
        QTreeWidgetItem* item = m_pList->topLevelItem(r);
        // Keeps the row's text, icon and each of its entries' lock flags, so GiveBackUnlockedRows
        // can put them back if the engine reports a failure.
        UnlockedRow was{r, item->text(0), item->icon(0), {}};
        // The row keeps just its three-digit number and the blank image 0, without the lock
        // suffix.
        item->setText(0, QString::asprintf("%03d", r + 1));
        item->setIcon(0, m_ImageList[0]);
        for (size_t k = 0; k < m_pGroupTable.size(); ++k) {
            RecordingEntry& e = m_pGroupTable[k];
            if (e.row != r) continue;
            was.lockFlags.emplace_back(k, e.lockFlags);
            e.lockFlags = 0;
        }
        m_JobUnlockedRows.push_back(std::move(was));
    }
    UntickAllRows();
    return true;
}

// Refuses while a job is handed over, and refuses a count outside 1 to the table size. The job
// table is cut to count before the hand-over.
bool CZTPLAYDlg::StartJob(uint8_t, int count, double total) {
    if (m_bJobHandedOver || count < 1 || static_cast<size_t>(count) > m_pJobTable.size()) return false;
    m_bJobRunning = 1;
    double step = 0;
    // Repair and KML move by half a task per message: a count of 4 gives 0.125, or 12.5 points per
    // message. Delete and unlock go by the first task's entry count, and save goes by total.
    if (m_bRepairMode || m_bKmlMode) step = 1.0 / (2.0 * count);
    else if (m_bDeleteMode || m_bUnlockMode) step = m_pJobTable[0].nCount > 0 ? 1.0 / m_pJobTable[0].nCount : 0;
    else step = total > 0 ? 1.0 / total : 0;
    KMRL_StopCtrl(m_pCtrl[0]);
    SetButtonState(7);
    // When several mode flags are set, the order is repair, then delete, unlock, KML, and save
    // last.
    JobKind kind = JobKind::kSave;
    if (m_bRepairMode) kind = JobKind::kRepair;
    else if (m_bDeleteMode) kind = JobKind::kDelete;
    else if (m_bUnlockMode) kind = JobKind::kUnlock;
    else if (m_bKmlMode) kind = JobKind::kKml;
    m_pJobTable.resize(static_cast<size_t>(count));
    return HandOverJob(kind, kind == JobKind::kSave ? kSaveChannel : kCardChannel, step);
}

// The bar is shown, and a repair marked as started, before the engine is called, so both are in
// place for any message the job sends.
bool CZTPLAYDlg::HandOverJob(JobKind kind, int channel, double step) {
    ShowJobProgress(step);
    if (kind == JobKind::kRepair) m_bRepairStarted = 1;
    update();
    GroupTaskEntry* tasks = m_pJobTable.data();
    const int count = static_cast<int>(m_pJobTable.size());
    bool started = false;
    switch (kind) {
    case JobKind::kSave: started = KMRL_BackupByGroup(m_pCtrl[0], tasks, count, channel); break;
    case JobKind::kDelete: started = KMRL_DeleteByGroup(m_pCtrl[0], tasks, count, channel); break;
    case JobKind::kUnlock: started = KMRL_UnlockByGroup(m_pCtrl[0], tasks, count, channel); break;
    case JobKind::kRepair: started = KMRL_RepairByGroup(m_pCtrl[0], tasks, count, channel); break;
    case JobKind::kKml: started = KMRL_KmlByGroup(m_pCtrl[0], tasks, count, channel); break;
    }
    if (started) {
        m_bJobHandedOver = true;
        return true;
    }
    // No job runs, so no end message comes: the window is made usable here.
    if (kind == JobKind::kRepair) m_bRepairStarted = 0;
    RestoreIdleState();
    m_bJobRunning = 0;
    return false;
}

// The bar always runs from 0 to 100; OnProgressStep adds step times 100 per message.
void CZTPLAYDlg::ShowJobProgress(double step) {
    m_dProgressStep = step;
    m_dProgressPos = 0;
    m_pProgress->SetRange(0, 100);
    m_pProgress->SetPos(0);
    // Without a finite step the bar shows no percentage it cannot reach.
    m_pProgress->SetWindowText(step > 0 ? QString() : QStringLiteral(" "));
    m_pProgress->show();
}

void CZTPLAYDlg::SetJobControlsEnabled(bool on) {
    for (int id : kJobControls)
        if (QWidget* w = FindCtrl(this, id)) w->setEnabled(on);
}

// The button state depends only on whether the source is the file list ('L').
void CZTPLAYDlg::RestoreIdleState() {
    SetButtonState(m_cSourceKind == 'L' ? 10 : 3);
    for (int id : kIdleControls)
        if (QWidget* w = FindCtrl(this, id)) w->setEnabled(true);
    HideJobBar(m_pProgress);
    m_dProgressPos = 0;
}

// ---- The engine's job messages ----

intptr_t CZTPLAYDlg::OnProgressStep(uintptr_t, intptr_t) {
    TellMapWindow(MapJobNews::kReady);
    // The position is kept as a double and only shown while it is at most 100. With a step of 0.3
    // the bar shows 30, 60 and 90, then stays at 90 once the sum reaches 120.
    m_dProgressPos += m_dProgressStep * 100;
    if (m_dProgressPos <= 100) m_pProgress->SetPos(static_cast<int>(m_dProgressPos));
    return 0;
}

void CZTPLAYDlg::OnJobFinished(uintptr_t, intptr_t) { EndJob(); }

void CZTPLAYDlg::OnPlayError(uintptr_t, intptr_t lParam) {
    // Only kEngineJobFailed is handled here; every other value is ignored.
    if (lParam != kEngineJobFailed) return;
    // The card's lock is what the message is about: the rows show it as it was before the box.
    GiveBackUnlockedRows();
    ShowBox(this, QMessageBox::NoIcon, windowTitle(), kStrCardLocked);
    // A failed job sends no other end message.
    if (m_bJobHandedOver || m_bJobRunning) EndJob();
}

void CZTPLAYDlg::OnRepairComplete(uintptr_t, intptr_t) {
    ShowBox(this, QMessageBox::Information, windowTitle(), kStrRepairComplete);
}

// Puts back the padlocks taken at hand-over. A lock flag is restored only while its entry still
// belongs to the same row.
void CZTPLAYDlg::GiveBackUnlockedRows() {
    // Rows of a list filled anew since (the card went meanwhile) are not the job's.
    if (m_nUIState != 2)
        for (const UnlockedRow& was : m_JobUnlockedRows) {
            QTreeWidgetItem* item = m_pList->topLevelItem(was.row);
            if (!item) continue;
            item->setText(0, was.text);
            item->setIcon(0, was.icon);
            for (const auto& [k, flags] : was.lockFlags)
                if (k < m_pGroupTable.size() && m_pGroupTable[k].row == was.row) m_pGroupTable[k].lockFlags = flags;
        }
    m_JobUnlockedRows.clear();
}

// Runs for both a finished and a failed job. The table and the hand-over flag are cleared first,
// so StartJob and BuildCheckedJob can start again.
void CZTPLAYDlg::EndJob() {
    m_JobUnlockedRows.clear();
    KMRL_StopCtrl(m_pCtrl[0]);
    m_pJobTable.clear();
    m_pJobTable.shrink_to_fit();
    m_bJobHandedOver = false;
    m_bKmlMode = 0;
    // The card went while the job ran and its removal closed the source (the one closing a
    // job meets): the window stays as the closing left it, and there is nothing to reload.
    if (m_nUIState == 2) {
        m_bDeleteMode = m_bUnlockMode = m_bRepairStarted = 0;
        HideJobBar(m_pProgress);
        m_dProgressPos = 0;
        m_bJobRunning = 0;
        update();
        return;
    }
    RestoreIdleState();

    // Save and KML leave the card as it was, so only delete, unlock and repair reload the source.
    const bool deleted = m_bDeleteMode != 0;
    if (deleted || m_bUnlockMode || m_bRepairStarted) {
        auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
        m_pGroupTable.clear();
        m_strStatus.clear();
        update();
        m_nJumpDirection = 0;
        m_nCurEntry = 0;
        m_bSkipGridClick = 0;
        m_bGridHeaderHit = 0;
        m_nLastEntry = -1;
        m_pList->clear();
        m_bDeleteMode = m_bUnlockMode = m_bRepairStarted = m_bKmlMode = 0;

        // The table and list are emptied before the reload, so no click or engine message finds an
        // entry from before the job. A file-list source loads its saved paths again; otherwise the
        // engine's own file list is loaded.
        KMRL_LoadFileEntry();
        KMRL_Close(player);
        if (m_cSourceKind == 'L') {
            std::vector<std::filesystem::path> paths;
            for (const QString& p : m_FileList) paths.push_back(std::filesystem::u8path(p.toStdString()));
            m_nFileCount = KMRL_LoadList(player, std::move(paths));
        } else {
            m_nFileCount = KMRL_LoadFileList(player, {});
        }
        if (m_nFileCount < 1) {
            m_bJobRunning = 0;
            OnSourceClosed(0, 0);
            return;
        }
        FillFileList(QString());
        SetGridDate();
        if (deleted) {
            // The resume entry is clamped into the new table: 7 with 5 entries becomes 4, and an
            // empty grid gives 0.
            m_nResumeEntry = std::clamp(m_nResumeEntry, 0, std::max(0, GridEntryCount() - 1));
            UpdateGridScroll(m_nResumeEntry, true);
            CheckGridFileIndx(m_nResumeEntry + 1);
            KMRL_PlayIndex(player, m_nResumeEntry);
            m_nCurGroup = m_pGroupTable.empty() ? -1 : m_pGroupTable[m_nResumeEntry].row;
            CheckGridFileIndx(m_nResumeEntry + 1);
            m_nCurGroup = SelectedListRow();
            if (QTreeWidgetItem* item = m_pList->currentItem()) m_pList->scrollToItem(item);
            m_nResumeEntry = 0;
        } else {
            KMRL_PlayIndex(player, 0);
        }
    }
    m_bJobRunning = 0;
    TellMapWindow(MapJobNews::kRedraw);
    update();
}

// ---- The backup folder ----

void CZTPLAYDlg::SelectBackupFolder() {
    // Qt's own folder browser, so that it can be shown without a way to make a new folder.
    QFileDialog picker(this, UiText(kStrSelectBackupFolder), m_strBackupFolder);
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    if (auto* button = picker.findChild<QToolButton*>(QStringLiteral("newFolderButton"))) button->hide();
    if (auto* action = picker.findChild<QAction*>(QStringLiteral("qt_new_folder_action"))) action->setVisible(false);
    // A cancelled picker, or one that returns no path, clears m_bFolderChosen; SaveOrKml then
    // gives up.
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) {
        m_bFolderChosen = 0;
        return;
    }
    m_bFolderChosen = 1;
    QString path = picker.selectedFiles().value(0);
    // A trailing '/' is added so that SetTaskBasePath can append the file name directly.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    if (!settings::Write(settings::kFolderPath, settings::kPath, path.toStdString())) {
        ShowBox(this, QMessageBox::Warning, windowTitle(), kStrSettingFailed);
        return;
    }
    // The folder is read back from the setting, so it carries the same length cut as
    // Get_FolderPath's reads. If the write fails, m_bFolderChosen stays set but the old folder is
    // kept.
    m_strBackupFolder = ReadBackupFolderSetting();
}

// Returns 1 only when a folder is named, GetIniPath() exists and the folder is written back to the
// settings; each failure shows its own box and returns 0. A filesystem error in is_directory
// counts as no directory, and the picker is then offered once.
int CZTPLAYDlg::Get_FolderPath() {
    m_strBackupFolder = ReadBackupFolderSetting();
    std::error_code ec;
    const auto named = [&] {
        return !m_strBackupFolder.isEmpty() &&
               std::filesystem::is_directory(std::filesystem::u8path(m_strBackupFolder.toStdString()), ec);
    };
    if (!named()) {
        ShowBox(this, QMessageBox::Information, windowTitle(), kStrSelectDefaultFolder);
        SelectBackupFolder();
        m_strBackupFolder = ReadBackupFolderSetting();
    }
    if (m_strBackupFolder.isEmpty()) {
        ShowBox(this, QMessageBox::Warning, windowTitle(), kStrNoDefaultFolder);
        return 0;
    }
    if (!std::filesystem::exists(GetIniPath(), ec)) {
        ShowBox(this, QMessageBox::Warning, windowTitle(), kStrCardLocked);
        return 0;
    }
    if (!settings::Write(settings::kFolderPath, settings::kPath, m_strBackupFolder.toStdString())) {
        ShowBox(this, QMessageBox::Warning, windowTitle(), kStrSettingFailed);
        return 0;
    }
    return 1;
}

// Does nothing when there is no map window.
void CZTPLAYDlg::TellMapWindow(MapJobNews news) {
    CGoogleMapDlg* map = MapWindow();
    if (!map) return;
    switch (news) {
    case MapJobNews::kPause: map->SetStatusPause(); break;
    case MapJobNews::kReady: map->SetStatusReady(); break;
    case MapJobNews::kRedraw:
        // Hidden and shown again, so the page redraws after the job.
        map->hide();
        map->show();
        break;
    }
}
