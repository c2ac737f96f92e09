// The main window: the map window and the GPS panel.

#include "ui/ZTPLAYDlg.h"



void CZTPLAYDlg::OnGoogleMap() {}

void CZTPLAYDlg::OnMapClosed() {}

void CZTPLAYDlg::OnMapRefresh() {}

void CZTPLAYDlg::OnGpsData(const platform::Message&) {}

void CZTPLAYDlg::OnSpeedMph() {}

void CZTPLAYDlg::OnSpeedKmh() {}
