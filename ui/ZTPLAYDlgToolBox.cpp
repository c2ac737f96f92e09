// The main window: the ToolBox, run from its button.

#include "ui/ZTPLAYDlg.h"



void CZTPLAYDlg::OnToolBox() {}
