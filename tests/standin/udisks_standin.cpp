// A stand-in for udisks2 on a private bus, for tests that run the program as an ordinary user:
// it answers the calls the program makes (Manager.ResolveDevice, Block.OpenDevice, Block.Rescan,
// Filesystem.Unmount) for the disks named on its command line and their partitions, hands out
// descriptors it opens itself (it runs as root), and logs every call, one line each.
//
//   udisks_standin --bus-config FILE --bus ADDRESS --log FILE --ready FILE [--refuse] [--absent]
//                  [--hold FILE] [--held NODE]... [--read-only NODE]... [--failing NODE]...
//                  [--other-device NODE OTHER]... --disk NODE...
//
// It starts the bus daemon itself and ends, with the daemon, once the process that started it
// has ended (which may have dropped to a user who cannot signal root's processes or remove
// their files); it then removes the folder of its bus configuration.
//
// --refuse answers every OpenDevice, Rescan and Unmount as polkit does when the user cancels;
// --absent only joins the bus, so the service is not there. Per disk: --held answers its
// OpenDevice only once the --hold file exists (a prompt the person has not answered yet);
// --read-only answers "rw" with udisks' error for a write-protected medium; --failing answers
// with udisks' generic failure (an I/O error); --other-device hands out a descriptor of OTHER.
//
// As polkit keeps an administrator's answer for a few minutes (auth_admin_keep), a call of the
// same method within that time after an authorized one asks nobody: its log line ends in
// " kept", so a test can count the prompts apart from the calls. OpenDevice takes open(2) flags
// in its options (udisks allows O_DIRECT, O_EXCL, O_SYNC, O_CLOEXEC, O_NONBLOCK); a call with
// flags logs them ("OpenDevice /dev/loop3 rw flags=0x4000"). Properties.GetAll describes a disk
// as udisks2 does, from its content: Block (IdUsage and IdType of a file system on the whole
// disk, ReadOnly of a write-protected medium: --read-only or the kernel's flag), PartitionTable
// (Type "dos", Partitions) where sector 0 holds a table, and Partition (Offset, Size, Number,
// Type "0x0b") for each of its partitions, also where the kernel made no node for them
// (objects DISKpN).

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
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>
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

// What the disks named on the command line do.
struct Behaviour {
    QStringList disks;
    QString log;
    bool refuse = false;
    QString holdFile;
    QStringList held, readOnly, failing;
    QMap<QString, QString> otherDevice;
};

// polkit's kept authorization.
constexpr auto kKept = std::chrono::minutes(5);
constexpr int kAllowedOpenFlags = O_DIRECT | O_EXCL | O_SYNC | O_CLOEXEC | O_NONBLOCK;

class StandIn : public QDBusVirtualObject {
public:
    explicit StandIn(Behaviour behaviour) : m_b(std::move(behaviour)) {
        QObject::connect(&m_holdWatch, &QTimer::timeout, [this] { AnswerHeld(); });
        m_holdWatch.start(20);
    }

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
        if (member == QLatin1String("GetAll") && message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            Log(member, node + QLatin1Char(' ') + message.arguments().value(0).toString());
            return AnswerProperties(message, connection, node);
        }
        const bool asksAuthorization = member == QLatin1String("OpenDevice") || member == QLatin1String("Rescan") ||
                                       member == QLatin1String("Unmount");
        QString line = node + QLatin1Char(' ') + message.arguments().value(0).toString();
        const int flags = qdbus_cast<QVariantMap>(message.arguments().value(1)).value(QStringLiteral("flags"), 0).toInt();
        if (flags) line += QStringLiteral(" flags=0x") + QString::number(flags, 16);
        const bool kept = asksAuthorization && !m_b.refuse && m_authorizedAt.contains(member) &&
                          std::chrono::steady_clock::now() - m_authorizedAt.value(member) < kKept;
        if (kept) line += QStringLiteral(" kept");
        Log(member, line);
        if (asksAuthorization && m_b.refuse) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"),
                                                     QStringLiteral("The authentication dialog was dismissed")));
            return true;
        }
        if (member == QLatin1String("OpenDevice") && m_b.held.contains(node) && !QFile::exists(m_b.holdFile)) {
            // The person has not answered the prompt yet (or the service is slow to answer).
            m_held.push_back({message, connection, node, flags});
            return true;
        }
        if (asksAuthorization) m_authorizedAt[member] = std::chrono::steady_clock::now();
        if (member == QLatin1String("OpenDevice")) return AnswerOpen(message, connection, node, flags);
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
    struct Held {
        QDBusMessage message;
        QDBusConnection connection;
        QString node;
        int flags;
    };

    // The opens held back, once their file is there.
    void AnswerHeld() {
        if (m_held.empty() || !QFile::exists(m_b.holdFile)) return;
        std::vector<Held> held;
        held.swap(m_held);
        m_authorizedAt[QStringLiteral("OpenDevice")] = std::chrono::steady_clock::now();
        for (const Held& h : held) AnswerOpen(h.message, h.connection, h.node, h.flags);
    }

    bool AnswerOpen(const QDBusMessage& message, const QDBusConnection& connection, const QString& node, int flags) {
        const QString mode = message.arguments().value(0).toString();
        const int access = mode == QLatin1String("rw") ? O_RDWR : mode == QLatin1String("r") ? O_RDONLY : -1;
        if (access < 0) return Fail(message, connection, QStringLiteral("Unknown mode"));
        if (flags & ~kAllowedOpenFlags) return Fail(message, connection, QStringLiteral("Unsupported flags"));
        const auto failOpen = [&](const char* why) {
            return Fail(message, connection, QStringLiteral("Error opening device ") + node + QStringLiteral(": ") +
                                                 QString::fromLocal8Bit(why));
        };
        if (m_b.failing.contains(node)) return failOpen(std::strerror(EIO));
        if (access == O_RDWR && m_b.readOnly.contains(node)) return failOpen(std::strerror(EROFS));
        const QString opened = m_b.otherDevice.value(node, node);
        const int fd = ::open(opened.toLocal8Bit().constData(), access | flags | O_CLOEXEC);
        if (fd < 0) return failOpen(std::strerror(errno));
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
        ::close(fd);
        return true;
    }

    // What the disk holds, as udisks2 shows it to anyone from what blkid finds: a file system on
    // the whole disk (IdUsage "filesystem"), or an MBR with its partitions, whether or not the
    // kernel made nodes for them.
    struct Content {
        QString usage, type;    // of the whole disk
        QString table;          // "dos", "gpt"; empty: no table
        struct Part {
            quint64 offset, size;
            unsigned number;
            unsigned type;
        };
        std::vector<Part> parts;
    };
    static Content ContentOf(const QString& disk) {
        Content c;
        unsigned char head[2048] = {};
        const int fd = ::open(disk.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
        if (fd >= 0) ::close(fd);
        if (!read) return c;
        const auto u16 = [&](int at) { return unsigned(head[at]) | unsigned(head[at + 1]) << 8; };
        const auto u32 = [&](int at) { return quint64(u16(at)) | quint64(u16(at + 2)) << 16; };
        if (u16(1024 + 56) == 0xEF53) {  // the ext2/3/4 superblock's magic
            c.usage = QStringLiteral("filesystem");
            c.type = QStringLiteral("ext4");
            return c;
        }
        const bool signed55aa = head[510] == 0x55 && head[511] == 0xAA;
        const bool fatBoot = (head[0] == 0xEB || head[0] == 0xE9) && u16(11) == 512 &&
                             (std::memcmp(head + 54, "FAT", 3) == 0 || std::memcmp(head + 82, "FAT", 3) == 0);
        if (signed55aa && fatBoot) {
            c.usage = QStringLiteral("filesystem");
            c.type = QStringLiteral("vfat");
            return c;
        }
        if (!signed55aa) return c;
        c.table = QStringLiteral("dos");
        for (unsigned i = 0; i < 4; ++i) {
            const int e = 446 + 16 * int(i);
            if (head[e + 4] == 0xEE) c.table = QStringLiteral("gpt");
            if (head[e + 4] == 0 || u32(e + 12) == 0) continue;
            c.parts.push_back({u32(e + 8) * 512, u32(e + 12) * 512, i + 1, head[e + 4]});
        }
        if (c.table == QLatin1String("gpt")) c.parts.clear();
        return c;
    }

    // Properties.GetAll of the Block, PartitionTable and Partition interfaces.
    bool AnswerProperties(const QDBusMessage& message, const QDBusConnection& connection, const QString& node) {
        const QString interface = message.arguments().value(0).toString();
        const auto noSuch = [&] {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                     QStringLiteral("No such interface")));
            return true;
        };
        QString disk = node;
        unsigned number = 0;
        for (const QString& d : m_b.disks)
            if (node.startsWith(d + QLatin1Char('p'))) {
                disk = d;
                number = node.mid(d.size() + 1).toUInt();
            }
        const Content content = ContentOf(disk);
        QVariantMap properties;
        if (interface == QLatin1String("org.freedesktop.UDisks2.Block")) {
            properties.insert(QStringLiteral("Device"), node.toUtf8());
            properties.insert(QStringLiteral("IdUsage"), number ? QString() : content.usage);
            properties.insert(QStringLiteral("IdType"), number ? QString() : content.type);
            properties.insert(QStringLiteral("ReadOnly"), m_b.readOnly.contains(disk) || KernelReadOnly(disk));
        } else if (interface == QLatin1String("org.freedesktop.UDisks2.PartitionTable")) {
            if (number || content.table.isEmpty()) return noSuch();
            QList<QDBusObjectPath> parts;
            for (const Content::Part& part : content.parts)
                parts << QDBusObjectPath(kBlockPrefix + ObjectName(disk + QStringLiteral("p") + QString::number(part.number)));
            properties.insert(QStringLiteral("Type"), content.table);
            properties.insert(QStringLiteral("Partitions"), QVariant::fromValue(parts));
        } else if (interface == QLatin1String("org.freedesktop.UDisks2.Partition")) {
            const Content::Part* found = nullptr;
            for (const Content::Part& part : content.parts)
                if (part.number == number) found = &part;
            if (!found) return noSuch();
            properties.insert(QStringLiteral("Offset"), QVariant::fromValue<qulonglong>(found->offset));
            properties.insert(QStringLiteral("Size"), QVariant::fromValue<qulonglong>(found->size));
            properties.insert(QStringLiteral("Number"), QVariant::fromValue<uint>(found->number));
            properties.insert(QStringLiteral("Type"), QStringLiteral("0x%1").arg(found->type, 2, 16, QLatin1Char('0')));
            properties.insert(QStringLiteral("Table"),
                              QVariant::fromValue(QDBusObjectPath(kBlockPrefix + ObjectName(disk))));
        } else {
            return noSuch();
        }
        connection.send(message.createReply(QVariant::fromValue(properties)));
        return true;
    }

    // The kernel's read-only flag of a disk (a write-protected card, a loop device set up so).
    static bool KernelReadOnly(const QString& disk) {
        const int fd = ::open(disk.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        int ro = 0;
        struct stat st {};
        const bool flagged = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKROGET, &ro) == 0 && ro;
        if (fd >= 0) ::close(fd);
        return flagged;
    }

    bool Knows(const QString& node) const {
        for (const QString& disk : m_b.disks)
            if (node == disk || (node.startsWith(disk) && QFile::exists(node))) return true;
        return false;
    }
    QString NodeOf(const QString& path) const {
        for (const QString& disk : m_b.disks) {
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
        QFile file(m_b.log);
        if (file.open(QIODevice::Append)) file.write((member + QLatin1Char(' ') + what + QLatin1Char('\n')).toUtf8());
    }

    Behaviour m_b;
    QMap<QString, std::chrono::steady_clock::time_point> m_authorizedAt;  // by method
    std::vector<Held> m_held;
    QTimer m_holdWatch;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString bus, ready, config;
    Behaviour behaviour;
    bool absent = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == QLatin1String("--bus") && value) bus = args[++i];
        else if (args[i] == QLatin1String("--bus-config") && value) config = args[++i];
        else if (args[i] == QLatin1String("--log") && value) behaviour.log = args[++i];
        else if (args[i] == QLatin1String("--ready") && value) ready = args[++i];
        else if (args[i] == QLatin1String("--disk") && value) behaviour.disks << args[++i];
        else if (args[i] == QLatin1String("--hold") && value) behaviour.holdFile = args[++i];
        else if (args[i] == QLatin1String("--held") && value) behaviour.held << args[++i];
        else if (args[i] == QLatin1String("--read-only") && value) behaviour.readOnly << args[++i];
        else if (args[i] == QLatin1String("--failing") && value) behaviour.failing << args[++i];
        else if (args[i] == QLatin1String("--other-device") && i + 2 < args.size()) {
            behaviour.otherDevice.insert(args[i + 1], args[i + 2]);
            i += 2;
        }
        else if (args[i] == QLatin1String("--refuse")) behaviour.refuse = true;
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
    StandIn standIn(behaviour);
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
