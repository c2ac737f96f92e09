// The main window: the group table, the list of groups and the time grid.

#include "ui/ZTPLAYDlg.h"

#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/RecorderTime.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GridCtrl.h"
#include "ui/SkinBitmap.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"

namespace {

// Builds the recording table m_pGroupTable and keeps the group list m_pList and the time grid
// m_pGrid in step with it. FillFileList walks the engine's file infos and turns each into a
// RecordingEntry. It starts a new list row at a time gap, a damaged entry, or a change of group or
// lock state. SumGroupRows then fills each row's length and size, and SetGridDate draws one grid
// row per entry. Clicks on the list or grid go through CheckGridFileIndx, which sets the 1-based
// m_nCurEntry and m_nJumpDirection and selects the list row; OpenSelectedRecording then plays it.
// OnPlayNext and UpdateFileFocus follow the engine's playing index, and FitListColumns shares out
// the column widths.
constexpr unsigned kStrWarning = 147;
constexpr unsigned kStrNotFormatted = 301;
constexpr unsigned kStrNoVideo = 302;
constexpr unsigned kStrLocked = 174;
constexpr unsigned kStrDamaged = 175;
constexpr unsigned kStrOnRepeat = 150;
constexpr unsigned kStrGridId = 453;
constexpr unsigned kStrGridDateTime = 440;
// This is the status that KMRL_GetFirstFileInfo returns for an unformatted card; FillFileList
// warns with kStrNotFormatted when it sees it.
constexpr int kStatusNotFormatted = -7;

// Column order: 0 is the ID, 1 the resolution, 2 the start time, 3 the length and 4 the size, as
// FillFileList and SumGroupRows fill them.
constexpr unsigned kListColumnTexts[5] = {102, 171, 103, 170, 169};
constexpr int kListColumns = 5;

// Indices into m_ImageList, which is cut from a strip of kImageCount squares of kImageSize pixels.
// Index i starts at x = i * 16.
constexpr int kImageBlank = 0;
constexpr int kImageLocked = 1;
constexpr int kImageDamaged = 2;
constexpr int kImageLockM = 3;
constexpr int kImageLockG = 4;
constexpr int kImageLockGM = 5;
constexpr int kImageCount = 8;
constexpr int kImageSize = 16;

// Visible rows are computed as (height - kGridChrome) / kGridRowHeight: a grid 263 pixels high
// holds 240 / 24 = 10.
constexpr int kGridRowHeight = 24;
constexpr int kGridHeaderHeight = 21;
// The grid's frame and header row above its first cell row.
constexpr int kGridChrome = 23;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr int kDblClickListPauseMs = 500;

const char* const kResolutionNames[] = {"HD", "VGA", "NTSC", "PAL", "2CH", "WVGA"};

// Codes 1 to 6 index the name table, so 2 gives "VGA"; 0 and anything above 6 give an empty text.
QString ResolutionName(uint8_t code) {
    if (code < 1 || code > 6) return {};
    return QString::fromLatin1(kResolutionNames[code - 1]);
}

// A time value shown as the recorded clock shows it.
QString FormatTime(int64_t t, const char* format) { return QString::fromStdString(FormatRecorderTime(t, format)); }

// A recording's own fields from its header; the row fields are the fill's.
CZTPLAYDlg::RecordingEntry EntryFromInfo(const ZTFileInfo& fi) {
    const uint8_t* info = fi.info;
    CZTPLAYDlg::RecordingEntry e{};
    e.start = CZTPLAYDlg::TimeFromHeaderDate(info + ztinfo::kStartTime);
    e.frames = ztinfo::TotalFrames(info);
    const uint8_t fps = info[ztinfo::kFps];
    // Without a frame rate the length is unknown: entered as a recording without frames.
    if (e.frames != 0 && fps != 0) {
        // For example, 1000 frames at 30 fps give end = start + 33 and fraction 10/30, about 0.33.
        // With no frames or no fps, end and fraction stay 0.
        const uint32_t whole = e.frames / fps;
        e.end = e.start + whole;
        e.fraction = static_cast<double>(e.frames % fps) / fps;
    }
    e.lockFlags = info[ztinfo::kLockFlags];
    e.dirIndex = info[ztinfo::kDirIndex];
    e.damaged = info[ztinfo::kDamaged];
    e.resolution = info[ztinfo::kResolution];
    e.sizeMiB = ztinfo::SizeMiB(info);
    // Only the low byte of the group key is kept; FillFileList compares it to split rows.
    e.group = static_cast<uint8_t>(ztinfo::GroupKey(info) & 0xFF);
    return e;
}

// Whole seconds of frames: the length of the gapless time line a recording takes.
int64_t WholeSeconds(const CZTPLAYDlg::RecordingEntry& e) { return e.end != 0 ? e.end - e.start : 0; }

// For example, 3725.4 seconds gives 1 hour, a rest of 125.4, 2 minutes and 5 seconds, shown as
// "01:02:05"; fractions are dropped.
QString FormatLength(double d) {
    const int hours = static_cast<int>(d / 3600);
    const double rest = d - 3600.0 * hours;
    const int minutes = static_cast<int>(rest) / 60;
    const int seconds = static_cast<int>(rest - 60.0 * minutes) % 60;
    return QString::asprintf("%02d:%02d:%02d", hours, minutes, seconds);
}

// The cast to QMouseEvent happens only after the type has matched.
bool IsLeft(QEvent* event, QEvent::Type type) {
    return event->type() == type && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

// The grid kit reports the release that ends a double-click as one more click; Qt does not,
// so the release is passed on here.
class GridClickAfterDoubleClick : public QObject {
public:
    GridClickAfterDoubleClick(QObject* parent, std::function<void()> click)
        : QObject(parent), m_click(std::move(click)) {}

protected:
    // A double-click arms the filter, and the next left release fires m_click once; a new press
    // disarms it first. It always returns false, so the grid still gets every event.
    bool eventFilter(QObject*, QEvent* event) override {
        if (IsLeft(event, QEvent::MouseButtonDblClick)) {
            m_pending = true;
        } else if (m_pending && IsLeft(event, QEvent::MouseButtonRelease)) {
            m_pending = false;
            m_click();
        } else if (IsLeft(event, QEvent::MouseButtonPress)) {
            m_pending = false;
        }
        return false;
    }

private:
    std::function<void()> m_click;
    bool m_pending = false;
};

// A resize of the list's viewport starts the timer that fits the columns to it.
class ListViewportResize : public QObject {
public:
    ListViewportResize(QObject* parent, QTimer* fit) : QObject(parent), m_fit(fit) {}

protected:
    // Each resize or show restarts the zero-interval single-shot timer, so several in one pass of
    // the event loop lead to a single fit.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) m_fit->start();
        return false;
    }

private:
    QTimer* m_fit;
};

// A press on the grid's header row, which Qt's table does not report while its sections are
// not clickable.
class GridHeaderPress : public QObject {
public:
    GridHeaderPress(QObject* parent, std::function<void()> press) : QObject(parent), m_press(std::move(press)) {}

protected:
    // Any left press on the header viewport counts, whichever section it lands on; the event still
    // goes on to the header.
    bool eventFilter(QObject*, QEvent* event) override {
        if (IsLeft(event, QEvent::MouseButtonPress)) m_press();
        return false;
    }

private:
    std::function<void()> m_press;
};

}  // namespace

int64_t CZTPLAYDlg::TimeFromHeaderDate(const uint8_t* date) { return RecordingStartTime(date); }

void CZTPLAYDlg::InitListAndGrid() {
    // Image i is the square at x = i * kImageSize in the strip, and m_ImageList is rebuilt from
    // scratch on each call.
    const QImage strip = LoadBuiltInBitmap(ids::kBmpListIcons);
    m_ImageList.clear();
    for (int i = 0; i < kImageCount; ++i) {
        QPixmap image = QPixmap::fromImage(strip.copy(i * kImageSize, 0, kImageSize, kImageSize));
        // Black is the strip's background.
        image.setMask(image.createMaskFromColor(Qt::black, Qt::MaskInColor));
        m_ImageList.emplace_back(image);
    }
    m_pList->setIconSize(QSize(kImageSize, kImageSize));
    m_pGrid->setIconSize(QSize(kImageSize, kImageSize));

    m_pGrid->Header()->setFixedHeight(kGridHeaderHeight);
    m_pGrid->verticalHeader()->setMinimumSectionSize(1);
    m_pGrid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
    m_pGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_pGrid->setWordWrap(false);

    // The layout sets the five widths one after the other; the ID column is fitted once they
    // are all set.
    auto* fit = new QTimer(m_pList);
    // A single-shot timer with zero interval: restarting it while it is pending still gives only
    // one FitListColumns call.
    fit->setSingleShot(true);
    fit->setInterval(0);
    connect(fit, &QTimer::timeout, this, [this] { FitListColumns(); });
    // FitListColumns' own setColumnWidth calls also emit sectionResized; m_bFittingColumns keeps
    // them from restarting the timer.
    connect(m_pList->header(), &QHeaderView::sectionResized, fit, [this, fit] {
        if (!m_bFittingColumns) fit->start();
    });
    // So is the room in view, which a scroll bar that comes or goes changes.
    m_pList->viewport()->installEventFilter(new ListViewportResize(m_pList, fit));

    connect(m_pList, &QTreeWidget::itemClicked, this, [this] { OnClickList(); });
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, [this] { OnDblClkList(); });
    // A cell press passes its 1-based entry number and a header press passes 0, so
    // m_bGridHeaderHit is correct before the click handlers run.
    connect(m_pGrid, &QTableWidget::cellPressed, this, [this](int row, int) { OnGridSelChanging(row + 1); });
    m_pGrid->Header()->viewport()->installEventFilter(new GridHeaderPress(m_pGrid, [this] { OnGridSelChanging(0); }));
    connect(m_pGrid, &QTableWidget::cellClicked, this, [this] { OnLButtonDownGrid(); });
    connect(m_pGrid, &QTableWidget::cellDoubleClicked, this, [this] { OnLDButtonDownGrid(); });
    m_pGrid->viewport()->installEventFilter(
        new GridClickAfterDoubleClick(m_pGrid, [this] { OnLButtonDownGrid(); }));
}

// Returns 1 after a fill, or 0 after a warning box and a cleared status. Only card ('C') and
// file-list ('L') sources are read; any other source gets the no-video warning.
int CZTPLAYDlg::FillFileList(const QString&) {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    m_pGroupTable.clear();
    m_pList->clear();
    int status = 0;
    const ZTFileInfo* fi = nullptr;
    if (m_cSourceKind == 'C' || m_cSourceKind == 'L') fi = KMRL_GetFirstFileInfo(player, &status);
    const auto warn = [this](unsigned text) {
        QMessageBox box(QMessageBox::Warning, UiText(kStrWarning), UiText(text), QMessageBox::Ok, this);
        box.exec();
        m_strStatus.clear();
        return 0;
    };
    if (status == kStatusNotFormatted) return warn(kStrNotFormatted);
    if (!fi) return warn(kStrNoVideo);

    QList<QTreeWidgetItem*> rows;
    int row = -1;
    for (int k = 0; fi; fi = KMRL_GetNextFileInfo(player, fi), ++k) {
        RecordingEntry e = EntryFromInfo(*fi);
        bool startsRow = m_pGroupTable.empty();
        if (!startsRow) {
            const RecordingEntry& p = m_pGroupTable.back();
            // A fractional last second counts as one more second. With p.end = 100 and a fraction
            // of 0.5, a start of 103 gives a gap of 2 and stays in the same row, while 104 gives 3
            // and starts a new row.
            const int64_t gap = e.start - p.end - (p.fraction > 0 ? 1 : 0);
            startsRow = gap > 2 || e.damaged != 0 || e.group != p.group || IsLocked(e) != IsLocked(p);
        }
        if (startsRow) {
            ++row;
            e.gaplessStart = e.start;
            e.gaplessEnd = e.end;
            e.rowStart = k;
        } else {
            const RecordingEntry& p = m_pGroupTable.back();
            // A following entry continues the row's gapless time line, one second later when its
            // own fraction is at least 0.1. For example, after a gaplessEnd of 160, an entry of 30
            // whole seconds with a fraction of 0.2 spans 161 to 191.
            e.gaplessStart = p.gaplessEnd + (e.fraction >= 0.1 ? 1 : 0);
            e.gaplessEnd = e.gaplessStart + WholeSeconds(e);
            e.rowStart = 0;
        }
        e.row = row;
        m_pGroupTable.push_back(e);
        // Only the first entry of each row creates a list item; all items are added in one batch
        // after the loop.
        if (!startsRow) continue;

        auto* item = new QTreeWidgetItem;
        QString id = QString::asprintf("%03d", row + 1);
        int image = kImageBlank;
        if (IsLocked(e)) {
            id += UiText(kStrLocked);
            image = kImageLocked;
        } else if (e.damaged) {
            id += UiText(kStrDamaged);
            image = kImageDamaged;
        }
        item->setText(0, id);
        item->setIcon(0, m_ImageList[image]);
        item->setCheckState(0, Qt::Unchecked);
        item->setText(1, ResolutionName(e.resolution));
        item->setText(2, FormatTime(e.start, "%Y/%m/%d %H:%M:%S"));
        rows.append(item);
    }
    m_pList->addTopLevelItems(rows);
    SumGroupRows();
    FitListColumns();

    m_pPositionSlider->setEnabled(true);
    m_pVolumeSlider->setEnabled(true);
    OnMapRefresh();
    // m_nLastEntry makes the whole table visible to GridEntryCount, and m_nCurEntry 1 makes the
    // first recording current.
    m_nLastEntry = static_cast<int32_t>(m_pGroupTable.size()) - 1;
    m_nJumpDirection = 0;
    m_nCurEntry = 1;
    return 1;
}

// A row's length runs from its first entry's start to its last entry's end, and its size is the
// sum of its entries' MiB, truncated. A negative length leaves both columns empty; a zero length
// shows "00:00:00" and "1 MB" whatever the sum.
void CZTPLAYDlg::SumGroupRows() {
    for (RecordingEntry& e : m_pGroupTable) e.duration = static_cast<double>(e.end - e.start);
    size_t first = 0;
    while (first < m_pGroupTable.size()) {
        const int row = m_pGroupTable[first].row;
        size_t last = first;
        double size = 0;
        for (; last < m_pGroupTable.size() && m_pGroupTable[last].row == row; ++last)
            size += m_pGroupTable[last].sizeMiB;
        const double d = static_cast<double>(m_pGroupTable[last - 1].end - m_pGroupTable[first].start);
        if (QTreeWidgetItem* item = m_pList->topLevelItem(row)) {
            if (d > 0) {
                item->setText(3, FormatLength(d));
                item->setText(4, QString::asprintf("%d MB", static_cast<int>(size)));
            } else if (d == 0) {
                item->setText(3, QStringLiteral("00:00:00"));
                item->setText(4, QStringLiteral("1 MB"));
            }
        }
        first = last;
    }
}

// While m_nLastEntry is -1, this is 0 even if the table holds entries, so every lookup through it
// finds nothing until FillFileList sets it.
int CZTPLAYDlg::GridEntryCount() const {
    return std::clamp<int>(m_nLastEntry + 1, 0, static_cast<int>(m_pGroupTable.size()));
}

void CZTPLAYDlg::SetGridDate() {
    const int n = GridEntryCount();
    const int visible = (m_pGrid->height() - kGridChrome) / kGridRowHeight + 1;
    // The grid gets max(n, visible - 1) rows, with blank white rows filling the view. At 11
    // visible rows, 3 entries give 10 rows with 7 blank, while 20 entries give 20 rows.
    m_nGridRows = n == 0 ? visible : std::max(n + 1, visible);

    m_pGrid->setUpdatesEnabled(false);
    m_pGrid->clear();
    m_pGrid->setCurrentCell(-1, -1);
    m_pGrid->setEnabled(false);
    if (m_pGrid->GridLineColor() != kWhite) m_pGrid->SetGridLineColor(kWhite);
    m_pGrid->setColumnCount(2);
    m_pGrid->setRowCount(std::max(0, m_nGridRows - 1));
    m_pGrid->setColumnWidth(0, 50);
    const int itemWidth = m_Layout.m_Grid.Rect().Width();
    m_pGrid->setColumnWidth(1, itemWidth > 10 ? itemWidth - 72 : 50);

    m_pGrid->setHorizontalHeaderLabels({UiText(kStrGridId), UiText(kStrGridDateTime)});
    m_pGrid->SetFixedTextColour(g_uiSet.m_crGridHeaderText);

    const QBrush white(ToQColor(kWhite));
    const QBrush text(ToQColor(m_crGridText));
    int position = 0;
    for (int r = 0; r + 1 < m_nGridRows; ++r) {
        auto* id = new QTableWidgetItem;
        auto* date = new QTableWidgetItem;
        QBrush fg = text, bg = white;
        if (r < n) {
            const RecordingEntry& e = m_pGroupTable[r];
            // The ID is G<row + 1>-<place in the row>: entries in rows [0,0,1] show G1-1, G1-2 and
            // G2-1.
            position = (r == 0 || m_pGroupTable[r - 1].row != e.row) ? 1 : position + 1;
            id->setText(QString::asprintf("G%d-%d", e.row + 1, position));
            const bool locked = IsLocked(e);
            const char* format = locked || e.damaged ? " %Y/%m/%d  %H:%M:%S " : "        %Y/%m/%d  %H:%M:%S ";
            date->setText(FormatTime(e.start, format));
            if (locked) {
                fg = QBrush(ToQColor(g_uiSet.m_crLockedText));
                bg = QBrush(ToQColor(g_uiSet.m_crLockedBk));
                // Bit 0x02 picks the M icon, 0x08 the G icon and both the GM icon. A locked entry
                // with neither bit set also gets the G icon.
                const bool m = e.lockFlags & 0x02, g = e.lockFlags & 0x08;
                date->setIcon(m_ImageList[m && g ? kImageLockGM : m ? kImageLockM : kImageLockG]);
            }
            // Damaged colours override the lock colours, but a locked entry keeps its lock icon.
            if (e.damaged) {
                fg = QBrush(ToQColor(g_uiSet.m_crDamagedText));
                bg = QBrush(ToQColor(g_uiSet.m_crDamagedBk));
                if (!locked) date->setIcon(m_ImageList[kImageDamaged]);
            }
        }
        // Only the enabled flag is set, so the cells are neither editable nor selectable through
        // their item flags.
        for (QTableWidgetItem* cell : {id, date}) {
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setForeground(fg);
            cell->setBackground(bg);
        }
        m_pGrid->setItem(r, 0, id);
        m_pGrid->setItem(r, 1, date);
    }
    m_pGrid->setUpdatesEnabled(true);
    m_pGrid->viewport()->update();
    if (n == 0) return;
    // A fill makes the first recording current; a rebuild of the same table (a new grid
    // height, a language) keeps the selection on the recording shown.
    const int current = m_nCurEntry >= 1 && m_nCurEntry <= n ? m_nCurEntry - 1 : 0;
    m_pGrid->setCurrentCell(current, 1);
    if (current != 0) UpdateGridScroll(current, false);
    SelectListRow(m_pGroupTable[current].row);
    m_pList->setFocus();
    m_nCurGroup = SelectedListRow();
    if (QTreeWidgetItem* item = m_pList->currentItem()) m_pList->scrollToItem(item);
    m_pGrid->setEnabled(true);
}

void CZTPLAYDlg::UpdateGridScroll(int n, bool focus) {
    if (focus) m_pGrid->setCurrentCell(n, 1);
    QScrollBar* bar = m_pGrid->verticalScrollBar();
    if (n == 0) {
        bar->setValue(0);
    } else {
        const int visible = (m_pGrid->height() - kGridChrome) / kGridRowHeight;
        // Scrolls only when n is outside the rows in view, and then makes n the last row shown.
        // With 10 visible rows, top 0 and n = 15, the bar goes to 6, showing rows 6 to 15.
        const int top = bar->value();
        // The recording becomes the last row in view.
        if (top > n || top <= n - visible) bar->setValue(std::max(0, n - visible + 1));
    }
    m_pGrid->viewport()->update();
}

// Returns the first entry index of the row, within GridEntryCount, or -1 when none matches; it
// scans linearly.
int CZTPLAYDlg::EntryOfListRow(int row) const {
    for (int e = 0; e < GridEntryCount(); ++e)
        if (m_pGroupTable[e].row == row) return e;
    return -1;
}

// A current item that is not selected counts as no selection.
int CZTPLAYDlg::SelectedListRow() const {
    QTreeWidgetItem* item = m_pList->currentItem();
    if (!item || !item->isSelected()) return -1;
    return m_pList->indexOfTopLevelItem(item);
}

// The old selection is always cleared; a row with no item leaves the list with nothing selected.
void CZTPLAYDlg::SelectListRow(int row) {
    QTreeWidgetItem* item = m_pList->topLevelItem(row);
    m_pList->clearSelection();
    if (!item) return;
    m_pList->setCurrentItem(item);
    item->setSelected(true);
}

// Nothing changes when m_nCurEntry is 0 or the 1-based entry is outside the grid; m_nJumpDirection
// then keeps its earlier value, which callers test to decide whether to open the recording.
void CZTPLAYDlg::CheckGridFileIndx(int entry) {
    if (m_nCurEntry == 0 || entry < 1 || entry > GridEntryCount()) return;
    // 1 means the same entry, 3 a later one and 2 an earlier one.
    if (entry == m_nCurEntry) m_nJumpDirection = 1;
    else m_nJumpDirection = entry > m_nCurEntry ? 3 : 2;
    m_nCurEntry = entry;
    SelectListRow(m_pGroupTable[entry - 1].row);
    m_pList->setFocus();
}

void CZTPLAYDlg::OpenSelectedRecording() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    // Opening a recording resets the speed to 4.
    m_nSpeed = 4;
    KMRL_SetSpeed(player, 4);
    if (QWidget* snapshot = FindCtrl(this, ids::kSnapshot)) snapshot->setEnabled(true);
    m_pList->setEnabled(false);
    m_pGrid->setEnabled(false);
    if (m_cSourceKind == 'C' || m_cSourceKind == 'L') {
        // Playback is stopped and restarted at the 0-based index of m_nCurEntry, and only for card
        // and file-list sources; the list and grid stay disabled while this happens.
        KMRL_StopPlay(player);
        KMRL_PlayIndex(player, m_nCurEntry - 1);
    }
    m_bPaused = 1;
    UpdatePlayButton();
    m_pGrid->setEnabled(true);
    m_pList->setEnabled(true);
    // A next-file message of the recording that played before belongs to no row now.
    m_pTarget->DropPending(WM_ENGINE_INDEX);
}

void CZTPLAYDlg::EndRepeat() {
    if (m_bRepeat != 1) return;
    m_Layout.m_Buttons.SetRepeatState(0);
    m_bRepeat = 0;
    if (QWidget* repeat = FindCtrl(this, ids::kRepeat)) repeat->setToolTip(UiText(kStrOnRepeat));
    // The -1, -1 range ends the repeat span in the player.
    KMRL_SetPlayRange(static_cast<MediaPlayCtrl*>(m_pPlayer), -1, -1);
}

// A list click ends any repeat, picks the row's first entry in the grid, and opens it when
// CheckGridFileIndx set a jump direction.
void CZTPLAYDlg::OnClickList() {
    EndRepeat();
    const int row = SelectedListRow();
    m_nCurGroup = row;
    if (row < 0 || row >= m_pList->topLevelItemCount()) return;
    const int s = EntryOfListRow(row);
    if (s < 0) return;
    UpdateGridScroll(s, true);
    CheckGridFileIndx(s + 1);
    if (m_nJumpDirection != 0) OpenSelectedRecording();
    m_pList->setEnabled(true);
    SelectListRow(row);
    m_pList->setFocus();
    m_nCurGroup = SelectedListRow();
    RedrawMapTrack(true);
}

void CZTPLAYDlg::OnDblClkList() {
    const int row = SelectedListRow();
    m_nCurGroup = row;
    if (row < 0 || row >= m_pList->topLevelItemCount()) return;
    const int s = EntryOfListRow(row);
    if (s < 0) return;
    m_pList->setEnabled(false);
    UpdateGridScroll(s, true);
    // m_bPaused is forced on before OnPlayPause, so the toggle always starts from the paused
    // state, whatever played before.
    m_bPaused = 1;
    OnPlayPause();
    SelectListRow(row);
    m_pList->setFocus();
    m_nCurGroup = SelectedListRow();
    SetMapStatus("ready");
    // A short pause before the list takes clicks again; a job started meanwhile keeps it off.
    QTimer::singleShot(kDblClickListPauseMs, this, [this] {
        if (m_nUIState != 7) m_pList->setEnabled(true);
    });
}

// cellPressed runs before cellClicked, so the click handler sees the flag from the same press.
void CZTPLAYDlg::OnGridSelChanging(int row) { m_bGridHeaderHit = row == 0 ? 1 : 0; }

void CZTPLAYDlg::OnLButtonDownGrid() {
    EndRepeat();
    const int n = GridEntryCount();
    if (n == 0 || m_bGridHeaderHit) return;
    const int b = m_pGrid->currentRow() + 1;
    // b is the 1-based entry of the current grid row; blank filler rows beyond the table are
    // ignored.
    if (b < 1 || b >= n + 1) return;
    CheckGridFileIndx(b);
    // After a double-click, the extra click that GridClickAfterDoubleClick passes on only moves
    // the selection; it does not open the recording again.
    if (m_bSkipGridClick) {
        m_bSkipGridClick = 0;
        return;
    }
    m_bGridHeaderHit = 0;
    if (m_nJumpDirection != 0) OpenSelectedRecording();
    m_nCurGroup = SelectedListRow();
    if (QTreeWidgetItem* item = m_pList->currentItem()) m_pList->scrollToItem(item);
    update();
    m_pGrid->setFocus();
    RedrawMapTrack(true);
}

void CZTPLAYDlg::OnLDButtonDownGrid() {
    const int n = GridEntryCount();
    if (n == 0 || m_bGridHeaderHit) return;
    const int b = m_pGrid->currentRow() + 1;
    if (b < 1 || b >= n + 1) return;
    // Makes the following single click, sent for the release, skip opening the recording.
    m_bSkipGridClick = 1;
    m_bPaused = 1;
    OnPlayPause();
    m_nCurGroup = SelectedListRow();
    if (QTreeWidgetItem* item = m_pList->currentItem()) m_pList->scrollToItem(item);
    SetMapStatus("ready");
}

void CZTPLAYDlg::OnPlayNext(intptr_t index) {
    // An index the table does not hold (a list loaded since, or none) moves nothing.
    if (index < 0 || index >= GridEntryCount()) return;
    // index is the engine's 0-based entry; m_nCurEntry still holds the previous one until it is
    // set below.
    const int n = static_cast<int>(index);
    if (m_nCurEntry < 1) return;
    SelectListRow(m_pGroupTable[n].row);
    m_pList->setFocus();
    m_nCurGroup = SelectedListRow();
    if (QTreeWidgetItem* item = m_pList->currentItem()) m_pList->scrollToItem(item);
    // The current recording moved into another row: the map marks it.
    if (m_nFileCount > 1 && m_nCurEntry <= GridEntryCount() && m_pGroupTable[n].row != m_pGroupTable[m_nCurEntry - 1].row)
        SetMapStatus("setmark");
    UpdateGridScroll(n, false);
    m_nCurEntry = n + 1;
    m_pGrid->setCurrentCell(m_nCurEntry - 1, 1);
    m_pGrid->viewport()->update();
    // A recording of another row: the map draws that row's track.
    if (m_nFileCount > 1 && m_nCurEntry > 1 && m_pGroupTable[m_nCurEntry - 1].row != m_pGroupTable[m_nCurEntry - 2].row)
        RedrawMapTrack(false);
}

void CZTPLAYDlg::UpdateFileFocus() {
    if (m_nCurEntry < 1 || m_nCurEntry > GridEntryCount()) return;
    SelectListRow(m_pGroupTable[m_nCurEntry - 1].row);
    m_pList->setFocus();
    m_nCurGroup = SelectedListRow();
    if (QTreeWidgetItem* item = m_pList->currentItem()) m_pList->scrollToItem(item);
    // When the current entry is the last of its row, the map gets "setmark".
    if (m_nCurEntry < GridEntryCount() && m_pGroupTable[m_nCurEntry].row != m_pGroupTable[m_nCurEntry - 1].row)
        SetMapStatus("setmark");
    UpdateGridScroll(m_nCurEntry, false);
    m_pGrid->setCurrentCell(m_nCurEntry - 1, 1);
    m_pGrid->viewport()->update();
}

void CZTPLAYDlg::ReloadListTexts() {
    QStringList headers;
    for (unsigned text : kListColumnTexts) headers << UiText(text);
    m_pList->setHeaderLabels(headers);
    SetSpeedLabelText();
    // The card's password test speaks for a card only: files keep no password state.
    const bool passed = m_cSourceKind == 'L' || m_bPasswordOk;
    if (KMRL_IsOpen(static_cast<MediaPlayCtrl*>(m_pPlayer)) && passed) {
        // The same play list is listed again: the recording shown stays the current one, and
        // the rows ticked for a job stay ticked.
        const int32_t current = m_nCurEntry;
        // Ticks are saved by row index and set again on the same indices after the refill.
        std::vector<bool> ticked;
        for (int r = 0; r < m_pList->topLevelItemCount(); ++r)
            ticked.push_back(m_pList->topLevelItem(r)->checkState(0) == Qt::Checked);
        // With m_nLastEntry at -1, no lookup through GridEntryCount reaches the table while the
        // list is refilled.
        m_nLastEntry = -1;
        m_pList->clear();
        m_pList->setFocus();
        if (FillFileList(m_strStatus) == 1) {
            for (int r = 0; r < m_pList->topLevelItemCount() && r < static_cast<int>(ticked.size()); ++r)
                if (ticked[static_cast<size_t>(r)]) m_pList->topLevelItem(r)->setCheckState(0, Qt::Checked);
            // The saved entry is kept only if it still fits the refilled table; otherwise the
            // fill's first recording stays current.
            if (current >= 1 && current <= GridEntryCount()) {
                m_nCurEntry = current;
                SelectListRow(m_pGroupTable[current - 1].row);
                m_nCurGroup = SelectedListRow();
            }
        }
    }
    FitListColumns();
}

void CZTPLAYDlg::FitListColumns() {
    if (m_bFittingColumns || m_pList->columnCount() < kListColumns) return;
    m_bFittingColumns = true;
    // The layout's widths were drawn for a narrower font than ours: a column whose title or
    // texts need more than its width (the ID column's "002 -Locked" first) takes it from the
    // columns whose contents need less, the last one first. The row of columns keeps the
    // layout's width, or the width in view when a scroll bar takes some of it. Only where the
    // row cannot hold every text is one cut with "…" (the ID column's first), its tooltip
    // whole.
    int widths[kListColumns];
    int needs[kListColumns];
    int total = 0;
    for (int c = 0; c < kListColumns; ++c) {
        total += widths[c] = m_Layout.ListWidth(c);
        needs[c] = m_pList->ColumnNeed(c);
    }
    // A hidden list has no viewport width worth using, so the layout's total is used as the room.
    const int room = m_pList->isVisible() ? std::min(total, m_pList->viewport()->width()) : total;
    // What column `c` can give up: `floor` says down to what.
    const auto takeFrom = [&](int c, int wanted, int floor) {
        const int spare = std::clamp(widths[c] - floor, 0, std::max(0, wanted));
        widths[c] -= spare;
        return spare;
    };
    // For example, with widths [60,50,140,70,60] and needs [100,40,130,60,50], column 0 wants 40
    // and takes 10 each from columns 4, 3, 2 and 1, giving [100,40,130,60,50].
    for (int wanting = 0; wanting < kListColumns; ++wanting) {
        int wanted = needs[wanting] - widths[wanting];
        for (int c = kListColumns - 1; c >= 0 && wanted > 0; --c) {
            if (c == wanting) continue;
            const int taken = takeFrom(c, wanted, needs[c]);
            widths[wanting] += taken;
            wanted -= taken;
        }
    }
    // If the row of columns is still wider than the room, columns give up only what their contents
    // do not need, starting from the last.
    for (int c = kListColumns - 1; c >= 0 && total > room; --c) total -= takeFrom(c, total - room, needs[c]);
    const int least = m_pList->header()->minimumSectionSize();
    // Only then do columns shrink below their needs, down to the header's minimum: the ID column
    // first, then 4, 3, 2 and 1.
    for (const int c : {0, 4, 3, 2, 1}) {
        if (total <= room) break;
        total -= takeFrom(c, total - room, least);
    }
    // Only widths that changed are set, which keeps the number of sectionResized signals low.
    for (int c = 0; c < kListColumns; ++c)
        if (m_pList->columnWidth(c) != widths[c]) m_pList->setColumnWidth(c, widths[c]);
    m_bFittingColumns = false;
}
