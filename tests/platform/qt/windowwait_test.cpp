// The window thread waiting on a person's answer as behind a modal dialog: the window paints,
// a click or a key on it and the window manager's close do nothing, the busy cursor shows, and
// the engine's messages that came before and during the wait are handled in their order after.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <vector>

#include "common/PaintCount.h"
#include "common/QtApp.h"
#include "platform/qt/QtMessageTarget.h"
#include "platform/qt/WindowWait.h"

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
