// A probe that the install test loads into the installed program as a Qt plugin
// (QT_QPA_GENERIC_PLUGINS=kivprobe), since that program runs on its own, without a test around
// it: it reports on standard error every message box shown, with its text, and answers it with
// OK, as the user would; once the main window is up it reports the recording list's column
// headings (the UI language shows in them) and the desktop file name the window gives the
// desktop (Wayland's app_id) and, on X11, the window class xprop reads off the window, and closes
// the window, as the user's exit does.
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace {

void Report(const QString& line) {
    std::fprintf(stderr, "kivprobe: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

class WindowProbe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow()) return false;
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            Report(QStringLiteral("box: ") + box->text());
            QMetaObject::invokeMethod(box, [box] { box->done(QMessageBox::Ok); }, Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QDialog*>(window);
                   dialog && !dialog->parentWidget() && dialog->windowTitle() == QLatin1String("KivPlayer")) {
            QStringList headings;
            for (const QHeaderView* header : dialog->findChildren<QHeaderView*>()) {
                if (header->orientation() != Qt::Horizontal || !header->model()) continue;
                for (int i = 0; i < header->count(); ++i)
                    headings << header->model()->headerData(i, Qt::Horizontal).toString();
            }
            Report(QStringLiteral("main window: ") + headings.join(QStringLiteral(" | ")));
            Report(QStringLiteral("desktop file name: ") + QGuiApplication::desktopFileName());
            if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                QProcess xprop;
                xprop.start(QStringLiteral("xprop"),
                            {QStringLiteral("-id"), QString::number(dialog->winId()), QStringLiteral("WM_CLASS")});
                xprop.waitForFinished(60000);
                Report(QStringLiteral("window class: ") +
                       QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed());
            }
            QMetaObject::invokeMethod(dialog, [dialog] { dialog->close(); }, Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

class WindowProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject* create(const QString& name, const QString&) override {
        if (name.compare(QLatin1String("kivprobe"), Qt::CaseInsensitive) != 0) return nullptr;
        auto* probe = new WindowProbe;
        QCoreApplication::instance()->installEventFilter(probe);
        return probe;
    }
};

#include "WindowProbe.moc"
