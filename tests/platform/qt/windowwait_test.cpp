// The window thread waiting on a person's answer as behind a modal dialog: the window paints,
// a click or a key on it and the window manager's close do nothing, the busy cursor shows, and
// the engine's messages that came before and during the wait are handled in their order after;
// only the messages of the window whose command waits are kept so.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "common/PaintCount.h"
#include "common/QtApp.h"
#include "platform/qt/QtMessageTarget.h"
#include "platform/qt/WindowWait.h"

namespace windowwait_test {
namespace {

using platform::Message;
using platform::QtMessageTarget;

TEST(WindowWait, WindowPaintsButTakesNoInputAndMessagesWaitInOrder) {
    testing_qt::App();
    QPushButton window(QStringLiteral("OPEN"));
    window.resize(200, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int clicks = 0;
    QObject::connect(&window, &QPushButton::clicked, [&] { ++clicks; });
    std::vector<intptr_t> handled;
    QtMessageTarget target(&window, [&](const Message& m) -> intptr_t {
        handled.push_back(m.lParam);
        return 0;
    });
    testutil::PaintCount paints;
    window.installEventFilter(&paints);

    target.Post({8024, 0, 1, nullptr});  // queued before the wait, not yet handled
    bool busyCursor = false, closeRefused = false;
    int paintsDuring = -1;
    std::vector<intptr_t> handledDuring;
    QEventLoop loop;
    QTimer::singleShot(0, &window, [&] {
        target.Post({8024, 0, 2, nullptr});
        window.update();
        // An answer that a person takes a while to give: the loop turns meanwhile.
        QTimer::singleShot(0, &window, [&] {
            QTest::mouseClick(&window, Qt::LeftButton, {}, window.rect().center());
            QTest::keyClick(&window, Qt::Key_Space);
            closeRefused = !window.close() && window.isVisible();
            busyCursor = QGuiApplication::overrideCursor() &&
                         QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
            target.Post({8024, 0, 3, nullptr});
            QTimer::singleShot(0, &window, [&] {
                paintsDuring = paints.n;
                handledDuring = handled;
                loop.quit();
            });
        });
    });
    platform::WaitAsBehindModalDialog(loop);

    EXPECT_GT(paintsDuring, 0) << "the window was not painted during the wait";
    EXPECT_TRUE(handledDuring.empty()) << "a message was handled inside the wait";
    EXPECT_EQ(clicks, 0) << "a click during the wait reached the window";
    EXPECT_TRUE(closeRefused);
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(testing_qt::ProcessUntil([&] { return handled.size() == 3; }));
    EXPECT_EQ(handled, (std::vector<intptr_t>{1, 2, 3}));
    // After the wait the window takes the user's input again.
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.rect().center());
    EXPECT_EQ(clicks, 1);
}

// A wait inside a command of the modal window on top holds that window's messages, and a wait
// that came from a message handler holds that handler's window's too: a message of theirs would
// run inside the waiting command. The other windows handle theirs meanwhile.
TEST(WindowWait, OnlyTheMessagesOfTheWindowsWhoseCommandWaitsWait) {
    testing_qt::App();
    QWidget behind, other;
    for (QWidget* w : {&behind, &other}) {
        w->resize(200, 80);
        w->show();
    }
    QDialog top;
    std::vector<std::string> handled;
    QEventLoop loop;
    bool waiting = false;
    const auto waitHere = [&] {
        waiting = true;
        platform::WaitAsBehindModalDialog(loop);
        waiting = false;
    };
    const auto record = [&](const char* name) {
        return [&, name](const Message& m) -> intptr_t {
            handled.emplace_back(name);
            if (m.lParam == 2) waitHere();  // a command of the window's that waits, run from its handler
            return 0;
        };
    };
    QtMessageTarget topTarget(&top, record("top")), behindTarget(&behind, record("behind")),
        otherTarget(&other, record("other"));
    const struct {
        const char* asker;
        bool fromHandler;
        std::vector<std::string> handledDuring;  // of the three messages posted during the wait
    } cases[] = {
        {"the modal window's command", false, {"behind", "other"}},
        {"the window behind's message handler", true, {"other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asker);
        handled.clear();
        const size_t before = c.fromHandler ? 1 : 0;  // the handler that waits
        std::vector<std::string> handledDuring;
        bool posted = false;
        int polls = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!waiting) return;
            if (!posted) {
                for (QtMessageTarget* t : {&topTarget, &behindTarget, &otherTarget}) t->Post({8043, 0, 1, nullptr});
                posted = true;
                return;
            }
            // Until the windows that go on have handled theirs (a fault ends it after a while).
            if (handled.size() < before + c.handledDuring.size() && ++polls < 1000) return;
            handledDuring.assign(handled.begin() + before, handled.end());
            loop.quit();
        });
        bool allHandledAfter = false;
        QTimer::singleShot(0, &top, [&] {
            poll.start(1);
            if (c.fromHandler) behindTarget.Post({8043, 0, 2, nullptr});
            else waitHere();
            allHandledAfter = testing_qt::ProcessUntil([&] { return !waiting && handled.size() == before + 3; });
            top.done(0);
        });
        top.exec();
        EXPECT_EQ(handledDuring, c.handledDuring);
        EXPECT_TRUE(allHandledAfter) << handled.size() << " handled";
    }
}

}  // namespace
}  // namespace windowwait_test
