#include "platform/udisks/UDisksService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <limits>
#include <optional>

#include "platform/Trace.h"

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManager = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kPartition = QStringLiteral("org.freedesktop.UDisks2.Partition");
const QString kPartitionTable = QStringLiteral("org.freedesktop.UDisks2.PartitionTable");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A person reads the polkit dialog and types a password: the call waits for as long as the
// service holds the prompt (the bus's 25 s, or any limit of ours, would give up a prompt that is
// still up and lose its late grant). libdbus takes its largest timeout for none.
constexpr int kPromptTimeoutMs = std::numeric_limits<int>::max();
// Unmounting waits for the file system to write back what it holds.
constexpr int kUnmountTimeoutMs = 2 * 60 * 1000;

RawError ErrorOf(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    DebuggerPrintf("disk service: %s %s\n", name.toUtf8().constData(), reply.errorMessage().toUtf8().constData());
    if (name == QLatin1String("org.freedesktop.UDisks2.Error.NotMounted")) return RawError::kNone;
    if (name == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy")) return RawError::kBusy;
    if (name == QLatin1String("org.freedesktop.UDisks2.Error.Failed")) {
        // The service was let open the device and the system refused it ("Error opening device
        // /dev/sdb: ..." with the system's text): the medium's answer, not the user's.
        const QString text = reply.errorMessage();
        if (text.contains(QLatin1String("Read-only"), Qt::CaseInsensitive)) return RawError::kReadOnly;
        if (text.contains(QLatin1String("No medium"), Qt::CaseInsensitive) ||
            text.contains(QLatin1String("No such"), Qt::CaseInsensitive))
            return RawError::kNotFound;
        return RawError::kIo;
    }
    // A refusal by polkit, a dismissed or cancelled prompt, no service or no bus at all, an
    // object or method the service does not have: the user did not get the disk.
    return RawError::kAccessDenied;
}

// The system bus, or none. Each thread gets the one shared connection of the process.
std::optional<QDBusConnection> Bus() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        DebuggerPrintf("disk service: no system bus\n");
        return std::nullopt;
    }
    return bus;
}

std::atomic<WindowThreadWait> g_windowThreadWait{nullptr};

// The windows' thread never blocks on the service: a prompt may stay up as long as the person
// takes, and the windows must go on painting meanwhile.
QDBusMessage Call(QDBusConnection& bus, QDBusMessage call, int timeoutMs) {
    call.setInteractiveAuthorizationAllowed(true);
    const QCoreApplication* app = QCoreApplication::instance();
    const WindowThreadWait wait = g_windowThreadWait.load();
    if (!wait || !app || QThread::currentThread() != app->thread()) return bus.call(call, QDBus::Block, timeoutMs);
    QDBusPendingCall pending = bus.asyncCall(call, timeoutMs);
    if (!pending.isFinished()) {
        QEventLoop loop;
        // A watcher made after the answer came still reports it, from the loop.
        QDBusPendingCallWatcher watcher(pending);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        wait(loop);
    }
    return pending.reply();
}

// The service's block object of a node, or an error.
RawError ObjectOf(QDBusConnection& bus, const std::filesystem::path& node, QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("ResolveDevice"));
    QVariantMap spec;
    spec.insert(QStringLiteral("path"), QString::fromStdString(node.string()));
    call << spec << QVariantMap();
    const QDBusMessage reply = Call(bus, call, -1);
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorOf(reply);
    const QList<QDBusObjectPath> objects =
        reply.arguments().isEmpty() ? QList<QDBusObjectPath>() : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
    if (objects.isEmpty()) {
        // Not listed (yet: the service takes a moment to see a card just put in).
        DebuggerPrintf("disk service: %s unknown\n", node.c_str());
        return RawError::kNotFound;
    }
    path = objects.first().path();
    return RawError::kNone;
}

// Calls a method taking only the options on the node's block object. `absentMeansDone`: an object
// without that interface (a partition with no file system) has nothing to do.
RawError CallOnObject(const std::filesystem::path& node, const QString& interface, const QString& method, int timeoutMs,
                      bool absentMeansDone) {
    std::optional<QDBusConnection> bus = Bus();
    if (!bus) return RawError::kAccessDenied;
    QString path;
    if (RawError e = ObjectOf(*bus, node, path); e != RawError::kNone) return e;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
    call << QVariantMap();
    const QDBusMessage reply = Call(*bus, call, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return RawError::kNone;
    if (absentMeansDone && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")))
        return RawError::kNone;
    return ErrorOf(reply);
}

// The properties of one interface of an object the service shows to anyone; none where the
// object does not have that interface.
std::optional<QVariantMap> PropertiesOf(QDBusConnection& bus, const QString& path, const QString& interface) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("GetAll"));
    call << interface;
    const QDBusMessage reply = Call(bus, call, -1);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
    if (properties.isEmpty()) return std::nullopt;
    return properties;
}

// Block.OpenDevice: "rw" or "r", direct (O_DIRECT in its options): the one descriptor of the
// session serves the presence probe and the speed test, which read and write past the page
// cache, as well as everything else.
RawError OpenThroughService(const std::filesystem::path& node, bool write, int& fd) {
    fd = -1;
    std::optional<QDBusConnection> bus = Bus();
    if (!bus) return RawError::kAccessDenied;
    QString path;
    if (RawError e = ObjectOf(*bus, node, path); e != RawError::kNone) return e;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kBlock, QStringLiteral("OpenDevice"));
    QVariantMap options;
    options.insert(QStringLiteral("flags"), QVariant::fromValue<qint32>(O_DIRECT));
    call << (write ? QStringLiteral("rw") : QStringLiteral("r")) << options;
    const QDBusMessage reply = Call(*bus, call, kPromptTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorOf(reply);
    const QDBusUnixFileDescriptor received =
        reply.arguments().isEmpty() ? QDBusUnixFileDescriptor() : qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!received.isValid()) return RawError::kAccessDenied;
    // The received descriptor closes with its holder: keep a duplicate of our own.
    fd = ::fcntl(received.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return RawErrorFromErrno(errno);
    // Only a disk (or a card image) is a card's descriptor.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        DebuggerPrintf("disk service: the descriptor for %s is no disk\n", node.c_str());
        ::close(fd);
        fd = -1;
        return RawError::kNotFound;
    }
    return RawError::kNone;
}

}  // namespace

RawError UDisksService::OpenDevice(const std::filesystem::path& node, bool write, int& fd) {
    return OpenThroughService(node, write, fd);
}

std::optional<ServiceDiskView> UDisksService::Describe(const std::filesystem::path& node) {
    std::optional<QDBusConnection> bus = Bus();
    if (!bus) return std::nullopt;
    QString path;
    if (ObjectOf(*bus, node, path) != RawError::kNone) return std::nullopt;
    ServiceDiskView view;
    const std::optional<QVariantMap> block = PropertiesOf(*bus, path, kBlock);
    if (block) {
        view.idUsage = block->value(QStringLiteral("IdUsage")).toString().toStdString();
        view.idType = block->value(QStringLiteral("IdType")).toString().toStdString();
        view.readOnly = block->value(QStringLiteral("ReadOnly")).toBool();
    }
    // Only a disk with a table has this interface; its partitions come as their own objects.
    const std::optional<QVariantMap> table = PropertiesOf(*bus, path, kPartitionTable);
    if (!table) return view;
    view.tableType = table->value(QStringLiteral("Type")).toString().toStdString();
    for (const QDBusObjectPath& object : qdbus_cast<QList<QDBusObjectPath>>(table->value(QStringLiteral("Partitions")))) {
        const std::optional<QVariantMap> partition = PropertiesOf(*bus, object.path(), kPartition);
        if (!partition) continue;
        view.partitions.push_back({partition->value(QStringLiteral("Offset")).toULongLong(),
                                   partition->value(QStringLiteral("Size")).toULongLong(),
                                   partition->value(QStringLiteral("Number")).toUInt(),
                                   partition->value(QStringLiteral("Type")).toString().toStdString()});
    }
    return view;
}

RawError UDisksService::Unmount(const std::filesystem::path& node) {
    return CallOnObject(node, kFilesystem, QStringLiteral("Unmount"), kUnmountTimeoutMs, true);
}

RawError UDisksService::Rescan(const std::filesystem::path& node) {
    return CallOnObject(node, kBlock, QStringLiteral("Rescan"), kPromptTimeoutMs, false);
}

void InstallUDisksService(WindowThreadWait wait) {
    g_windowThreadWait = wait;
    SetDiskService(std::make_shared<UDisksService>());
}

}  // namespace platform
