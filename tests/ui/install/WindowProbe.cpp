// A probe that the install test loads into the installed program as a Qt plugin
// (QT_QPA_GENERIC_PLUGINS=kivprobe), since that program runs on its own, without a test around
// it: it reports on standard error every message box shown, with its text, and answers it with
// OK, as the user would; once the main window is up it reports the recording list's column
// headings (the UI language shows in them) and closes the window, as the user's exit does.
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGenericPlugin>
#include <QHeaderView>
#include <QMessageBox>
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
