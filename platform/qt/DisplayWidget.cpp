/*
 * Joins the engine to a Qt widget through a shared Sink. The engine presents pictures into the
 * Sink from any thread and reads the widget's geometry from it. The widget keeps that geometry
 * current and paints the picture the Sink last received. The Sink's mutex guards the picture, the
 * geometry, the widget pointer and the pending-update flag. Geometry is recomputed on the widget's
 * own and its top-level window's moves and resizes, on screen changes and at each paint.
 */
#include "platform/qt/DisplayWidget.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <mutex>

namespace platform {
namespace {

bool MovesTheClientArea(QEvent::Type t) {
    return t == QEvent::Move || t == QEvent::Resize || t == QEvent::WindowStateChange;
}

}  // namespace

// What the engine holds of the widget. It lives as long as anyone holds it; the widget
// detaches itself when it goes, and presents after that are kept and shown nowhere.
class DisplayWidget::Sink : public DisplayWindow {
public:
    explicit Sink(DisplayWidget* widget) : m_widget(widget) {}

    DisplayGeometry Geometry() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_geometry;
    }

    void Present(std::shared_ptr<const DisplayPicture> picture) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_picture = std::move(picture);
        // The flag merges presents into one update. While an update is queued, later presents only
        // replace the picture, and the paint shows the newest one.
        if (!m_widget || m_updatePending) return;
        m_updatePending = true;
        // Queued to the widget's thread; dropped by Qt if the widget is deleted first. The
        // widget cannot be deleted while this runs: its destructor waits for the mutex.
        DisplayWidget* widget = m_widget;
        QMetaObject::invokeMethod(
            widget,
            [this, widget] {
                {
                    // The flag is cleared before update(), so any present after this point queues
                    // its own update and none is left unshown.
                    std::lock_guard<std::mutex> relock(m_mutex);
                    m_updatePending = false;
                }
                widget->update();
            },
            Qt::QueuedConnection);
    }

    void SetGeometry(const DisplayGeometry& geometry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_geometry = geometry;
    }

    std::shared_ptr<const DisplayPicture> Picture() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_picture;
    }

    void Detach() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_widget = nullptr;
    }

private:
    mutable std::mutex m_mutex;
    DisplayWidget* m_widget;
    DisplayGeometry m_geometry;
    std::shared_ptr<const DisplayPicture> m_picture;
    bool m_updatePending = false;
};

DisplayWidget::DisplayWidget(QWidget* parent)
    : QWidget(parent), m_sink(std::make_shared<Sink>(this)) {
    // Qt then skips clearing the background before paintEvent, which relies on paintEvent covering
    // every pixel with the picture or black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    UpdateGeometry();
}

DisplayWidget::~DisplayWidget() {
    m_sink->Detach();
    if (m_watchedTop) m_watchedTop->removeEventFilter(this);
    disconnect(m_screenConnection);
}

std::shared_ptr<DisplayWindow> DisplayWidget::Window() const { return m_sink; }

std::shared_ptr<const DisplayPicture> DisplayWidget::Picture() const { return m_sink->Picture(); }

bool DisplayWidget::event(QEvent* e) {
    // Showing or reparenting can change the top-level window, so the filter moves to the new
    // window before geometry is taken.
    const bool placed = e->type() == QEvent::ParentChange || e->type() == QEvent::Show;
    if (placed) WatchTopLevel();
    if (placed || MovesTheClientArea(e->type())) UpdateGeometry();
    return QWidget::event(e);
}

bool DisplayWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_watchedTop && MovesTheClientArea(e->type())) UpdateGeometry();
    return QWidget::eventFilter(watched, e);
}

void DisplayWidget::WatchTopLevel() {
    QWidget* top = window();
    if (top == m_watchedTop) return;
    if (m_watchedTop) m_watchedTop->removeEventFilter(this);
    m_watchedTop = top != this ? top : nullptr;
    if (m_watchedTop) m_watchedTop->installEventFilter(this);
}

void DisplayWidget::UpdateGeometry() {
    QScreen* s = screen();
    if (s != m_watchedScreen) {
        disconnect(m_screenConnection);
        m_watchedScreen = s;
        // Only one screen connection is kept. Moving to another screen swaps it, so geometry
        // follows the current screen's size.
        if (s) m_screenConnection = connect(s, &QScreen::geometryChanged, this, [this] { UpdateGeometry(); });
    }
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const QRect screenRect = s ? s->geometry() : QRect();
    DisplayGeometry g;
    // The client rectangle is in global coordinates as left, top, right, bottom: origin (100, 50)
    // with size 640x480 gives (100, 50, 740, 530).
    g.client = {origin.x(), origin.y(), origin.x() + width(), origin.y() + height()};
    g.screenWidth = screenRect.width();
    g.screenHeight = screenRect.height();
    // Without a screen the rectangle is invalid, so only the window's own full-screen state
    // counts.
    g.fullScreen = window()->isFullScreen() ||
                   (screenRect.isValid() && QRect(origin, size()) == screenRect);
    g.format = PixelFormat::kBgra32;
    m_sink->SetGeometry(g);
}

void DisplayWidget::paintEvent(QPaintEvent*) {
    ++m_paints;
    // The platform may settle a new window's frame without a move event; by the first paint
    // the position is final.
    UpdateGeometry();
    std::shared_ptr<const DisplayPicture> picture = m_sink->Picture();
    QPainter painter(this);
    QRect shown;
    if (picture && !picture->pixels.IsEmpty()) {
        const PixelBuffer& px = picture->pixels;
        QImage image(px.Bits(), px.Width(), px.Height(), px.Pitch(),
                     px.Format() == PixelFormat::kBgra32 ? QImage::Format_RGB32
                                                         : QImage::Format_RGB16);
        painter.drawImage(0, 0, image);
        shown = QRect(0, 0, px.Width(), px.Height());
    }
    // Everything outside the picture is painted black, so a picture smaller than the widget, or
    // none at all, leaves no stale pixels.
    for (const QRect& r : QRegion(rect()).subtracted(QRegion(shown))) painter.fillRect(r, Qt::black);
}

}  // namespace platform
