#include "platform/qt/WindowWait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

#include "platform/qt/QtMessageTarget.h"

namespace platform {
namespace {

// What a person does to a window: none of it reaches a window while the thread waits.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:  // the window manager's close button, refused as behind a modal dialog
            return true;
        default:
            return false;
    }
}

class InputDrop : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (!IsUserInput(event->type())) return false;
        event->ignore();
        return true;
    }
};

}  // namespace

void WaitAsBehindModalDialog(QEventLoop& loop) {
    QCoreApplication* app = QCoreApplication::instance();
    const bool gui = qobject_cast<QGuiApplication*>(app) != nullptr;
    InputDrop drop;
    app->installEventFilter(&drop);
    if (gui) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The command that asked is one of the window the user's input goes to, the modal window on
    // top (without one, of any window): its messages wait, the windows behind it go on.
    const QWidget* waiting = qobject_cast<QApplication*>(app) ? QApplication::activeModalWidget() : nullptr;
    QtMessageTarget::HoldFor(waiting);
    loop.exec();
    QtMessageTarget::ReleaseHold();
    if (gui) QGuiApplication::restoreOverrideCursor();
    app->removeEventFilter(&drop);
}

}  // namespace platform
