// A stand-in for udisks2 on a private bus, for tests that run the program as an ordinary user:
// it answers the calls the program makes (Manager.ResolveDevice, Block.OpenDevice, Block.Rescan,
// Filesystem.Unmount) for the disks named on its command line and their partitions, hands out
// descriptors it opens itself (it runs as root), and logs every call, one line each.
//
//   udisks_standin --bus-config FILE --bus ADDRESS --log FILE --ready FILE [--refuse] --disk NODE...
//
// It starts the bus daemon itself and ends, with the daemon, once the process that started it
// has ended (which may have dropped to a user who cannot signal root's processes or remove
// their files); it then removes the folder of its bus configuration.
//
// --refuse answers every OpenDevice, Rescan and Unmount as polkit does when the user cancels;
// --absent only joins the bus, so the service is not there.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

const QString kBlockPrefix = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");

QString ObjectName(const QString& node) {
    QString name = node.section(QLatin1Char('/'), -1);
    for (QChar& c : name)
        if (!c.isLetterOrNumber()) c = QLatin1Char('_');
    return name;
}

class StandIn : public QDBusVirtualObject {
public:
    StandIn(QStringList disks, QString log, bool refuse) : m_disks(std::move(disks)), m_log(std::move(log)), m_bRefuse(refuse) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QString path = message.path();
        if (member == QLatin1String("ResolveDevice")) {
            const QVariantMap spec = qdbus_cast<QVariantMap>(message.arguments().value(0));
            const QString node = spec.value(QStringLiteral("path")).toString();
            Log(member, node);
            QList<QDBusObjectPath> found;
            if (Knows(node)) found << QDBusObjectPath(kBlockPrefix + ObjectName(node));
            connection.send(message.createReply(QVariant::fromValue(found)));
            return true;
        }
        const QString node = NodeOf(path);
        if (node.isEmpty()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), path));
            return true;
        }
        Log(member, node + QLatin1Char(' ') + message.arguments().value(0).toString());
        if (m_bRefuse && (member == QLatin1String("OpenDevice") || member == QLatin1String("Rescan") ||
                          member == QLatin1String("Unmount"))) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"),
                                                     QStringLiteral("The authentication dialog was dismissed")));
            return true;
        }
        if (member == QLatin1String("OpenDevice")) {
            const QString mode = message.arguments().value(0).toString();
            const int flags = mode == QLatin1String("rw") ? O_RDWR : mode == QLatin1String("r") ? O_RDONLY : -1;
            if (flags < 0) return Fail(message, connection, QStringLiteral("Unknown mode"));
            const int fd = ::open(node.toLocal8Bit().constData(), flags | O_CLOEXEC);
            if (fd < 0) return Fail(message, connection, QStringLiteral("Error opening device: ") + QString::fromLocal8Bit(std::strerror(errno)));
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
            ::close(fd);
            return true;
        }
        if (member == QLatin1String("Rescan")) {
            const int fd = ::open(node.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
            int err = fd < 0 ? errno : 0;
            for (int attempt = 0; fd >= 0 && attempt < 20; ++attempt) {
                err = ::ioctl(fd, BLKRRPART, 0) == 0 ? 0 : errno;
                if (err != EBUSY) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (fd >= 0) ::close(fd);
            // A loop device without partition scanning has no table to read: udisks goes on too.
            if (err && err != EINVAL) return Fail(message, connection, QString::fromLocal8Bit(std::strerror(err)));
            connection.send(message.createReply());
            return true;
        }
        if (member == QLatin1String("Unmount")) {
            const std::string point = MountPointOf(node);
            if (point.empty()) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"),
                                                         QStringLiteral("not mounted")));
                return true;
            }
            if (::umount2(point.c_str(), UMOUNT_NOFOLLOW) != 0)
                return Fail(message, connection, QString::fromLocal8Bit(std::strerror(errno)));
            connection.send(message.createReply());
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

private:
    bool Knows(const QString& node) const {
        for (const QString& disk : m_disks)
            if (node == disk || (node.startsWith(disk) && QFile::exists(node))) return true;
        return false;
    }
    QString NodeOf(const QString& path) const {
        for (const QString& disk : m_disks) {
            if (path == kBlockPrefix + ObjectName(disk)) return disk;
            for (int i = 1; i < 16; ++i) {
                const QString part = disk + QStringLiteral("p") + QString::number(i);
                if (path == kBlockPrefix + ObjectName(part)) return part;
            }
        }
        return {};
    }
    static std::string MountPointOf(const QString& node) {
        struct stat st {};
        if (::stat(node.toLocal8Bit().constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        const std::string wanted = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, parent, dev, root, point;
            fields >> id >> parent >> dev >> root >> point;
            if (dev == wanted) return point;
        }
        return {};
    }
    static bool Fail(const QDBusMessage& message, const QDBusConnection& connection, const QString& text) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), text));
        return true;
    }
    void Log(const QString& member, const QString& what) const {
        QFile file(m_log);
        if (file.open(QIODevice::Append)) file.write((member + QLatin1Char(' ') + what + QLatin1Char('\n')).toUtf8());
    }

    QStringList m_disks;
    QString m_log;
    bool m_bRefuse;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString bus, log, ready, config;
    QStringList disks;
    bool refuse = false, absent = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--bus") && i + 1 < args.size()) bus = args[++i];
        else if (args[i] == QLatin1String("--bus-config") && i + 1 < args.size()) config = args[++i];
        else if (args[i] == QLatin1String("--log") && i + 1 < args.size()) log = args[++i];
        else if (args[i] == QLatin1String("--ready") && i + 1 < args.size()) ready = args[++i];
        else if (args[i] == QLatin1String("--disk") && i + 1 < args.size()) disks << args[++i];
        else if (args[i] == QLatin1String("--refuse")) refuse = true;
        else if (args[i] == QLatin1String("--absent")) absent = true;
    }
    const pid_t starter = ::getppid();
    const std::string configArg = "--config-file=" + config.toStdString();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", configArg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The daemon takes a moment before it listens.
    QDBusConnection connection = QDBusConnection::connectToBus(bus, QStringLiteral("standin"));
    for (int attempt = 0; !connection.isConnected() && attempt < 600; ++attempt) {
        QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection = QDBusConnection::connectToBus(bus, QStringLiteral("standin"));
    }
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (::getppid() != starter) app.quit();
    });
    watch.start(100);
    if (!connection.isConnected()) {
        std::fprintf(stderr, "udisks_standin: no bus at %s\n", bus.toLocal8Bit().constData());
        return 1;
    }
    StandIn standIn(disks, log, refuse);
    if (!absent && (!connection.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &standIn,
                                          QDBusConnection::SubPath) ||
        !connection.registerService(QStringLiteral("org.freedesktop.UDisks2")))) {
        std::fprintf(stderr, "udisks_standin: cannot take the service's name\n");
        return 1;
    }
    QFile done(ready);
    if (done.open(QIODevice::WriteOnly)) done.close();
    const int result = app.exec();
    // Its starter is gone and took nobody with it to tidy up: the bus's folder goes with us.
    QDir(QFileInfo(config).absolutePath()).removeRecursively();
    return result;
}
