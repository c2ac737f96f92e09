#pragma once
// The rows of the drive lists (the ToolBox's and the source dialog's) sized from the font's
// metrics, so that descenders and underscores ("card_2g.img") are not cut at a row's edge.

class QComboBox;

// Pixels kept above and below the text of a row.
inline constexpr int kDriveRowMargin = 2;

// The open list's rows at least the font's ascent, descent and leading plus the margins; the
// list's own drawing is kept. Call it once the list's item drawing is set up.
void SizeDriveListRows(QComboBox* combo);
