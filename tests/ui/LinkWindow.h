#pragma once
// The main window as the card commands and their boxes see it when the real one is not
// running: a widget to own the boxes and a source control object in slot 0. It is the
// program's main window for as long as it lives.

#include <QWidget>

#include "engine/ZT.h"
#include "ui/MainWindowLink.h"

namespace test_ui {

class LinkWindow : public CMainWindowLink {
public:
    LinkWindow() {
        m_pCtrl[0] = KMRL_CreateCtrl();
        s_pMainWindow = this;
    }
    ~LinkWindow() override {
        if (s_pMainWindow == this) s_pMainWindow = nullptr;
        KMRL_DestroyCtrl(m_pCtrl[0]);
    }
    LinkWindow(const LinkWindow&) = delete;
    LinkWindow& operator=(const LinkWindow&) = delete;

    QWidget* MainWidget() override { return &m_Widget; }
    QWidget m_Widget;
};

}  // namespace test_ui
