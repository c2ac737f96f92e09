#pragma once
// The Qt backend of the display window: a widget that paints the last picture presented to
// it and nothing else. Painting never calls back into the engine; presents come from any
// thread and never wait for the UI thread.

#include <QWidget>
#include <memory>

#include "platform/DisplayWindow.h"

class QScreen;

namespace platform {

class DisplayWidget : public QWidget {
public:
    explicit DisplayWidget(QWidget* parent = nullptr);
    ~DisplayWidget() override;

    // The window the engine draws into. It outlives the widget: presents after the widget
    // is gone are kept and shown nowhere.
    std::shared_ptr<DisplayWindow> Window() const;
    // The picture the next paint shows (null before the first present).
    std::shared_ptr<const DisplayPicture> Picture() const;
    // Paints so far (each shows the picture that was current when it ran).
    uint64_t PaintCount() const { return m_paints; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    class Sink;
    void UpdateGeometry();
    void WatchTopLevel();

    std::shared_ptr<Sink> m_sink;
    QMetaObject::Connection m_screenConnection;
    QWidget* m_watchedTop = nullptr;
    QScreen* m_watchedScreen = nullptr;
    uint64_t m_paints = 0;
};

}  // namespace platform
