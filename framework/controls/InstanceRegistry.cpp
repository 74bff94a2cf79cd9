/*
 * Lets the processes of one user find each other through small JSON entries in a private folder,
 * and ask one another to come to the front. registerSelf publishes an entry whose file lock lasts
 * as long as the process holds the descriptor; running reads the folder and tells live entries
 * from dead ones by trying that lock. requestFront writes a line to the socket named in an entry,
 * and readRequest in the other process answers it by calling onFrontRequest.
 */
#include "framework/controls/InstanceRegistry.h"

#include "platform/ui/Application.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <algorithm>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

const char* const entrySuffix = ".instance";

// Makes `path` a folder only this user can enter; false when it is someone else's or open
// to others and cannot be closed.
bool privateFolder(const QString& path) {
    // mkdir may fail because the folder exists, so its result is ignored and lstat decides. lstat
    // does not follow links, so a symbolic link in the folder's place is refused as not being a
    // directory.
    const QByteArray p = QFile::encodeName(path);
    ::mkdir(p.constData(), 0700);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Any permission bit for group or others counts: 0755 & 077 leaves 055, so the mode is set to
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

std::optional<InstanceRegistry::Instance> parse(const QByteArray& bytes) {
    // Bytes that are not a JSON object give an empty object here, and so no instance. A missing
    // field does not fail: it reads as 0 or empty text.
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    if (o.isEmpty())
        return std::nullopt;
    InstanceRegistry::Instance i;
    i.pid = o.value(QStringLiteral("pid")).toInteger();
    i.started = o.value(QStringLiteral("started")).toInteger();
    i.title = o.value(QStringLiteral("title")).toString();
    i.className = o.value(QStringLiteral("class")).toString();
    i.socketPath = o.value(QStringLiteral("socket")).toString();
    return i;
}

} // namespace

QString InstanceRegistry::defaultFolder() {
    const QString forced = qEnvironmentVariable("KV_INSTANCE_DIR");
    if (!forced.isEmpty())
        return forced;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/kvelorim-instances");
    // The temp folder may be shared between users, so the user id keeps their folders apart.
    return QDir::tempPath() + QStringLiteral("/kvelorim-instances-%1").arg(::getuid());
}

InstanceRegistry::InstanceRegistry(const QString& folder, QObject* parent) : QObject(parent), m_folder(folder) {
    m_usable = privateFolder(folder);
    onFrontRequest = [] { Application::instance().bringToFront(); };
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceRegistry::readRequest);
}

InstanceRegistry::~InstanceRegistry() { unregisterSelf(); }

bool InstanceRegistry::registerSelf(const QString& title, const QString& className) {
    if (!m_usable)
        return false;
    const qint64 pid = QCoreApplication::applicationPid();
    const QString base = m_folder + QStringLiteral("/%1").arg(pid);
    const QString socketPath = base + QStringLiteral(".sock");
    // A second call, with a new title, keeps the server that already listens. Before the first
    // listen, a socket file left by an ended process with the same pid is removed, since it would
    // block the name.
    if (!m_server.isListening()) {
        QLocalServer::removeServer(socketPath);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        m_server.listen(socketPath);
    }
    QJsonObject o;
    o.insert(QStringLiteral("pid"), pid);
    // Set once and kept, so registering again does not move this process in the order that running
    // returns.
    if (m_started == 0)
        m_started = QDateTime::currentMSecsSinceEpoch();
    o.insert(QStringLiteral("started"), m_started);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("class"), className);
    o.insert(QStringLiteral("socket"), socketPath);
    const QByteArray content = QJsonDocument(o).toJson(QJsonDocument::Compact);

    // Written beside, locked, then renamed into place: readers never see a half entry
    // or an entry without its lock.
    const QString entry = base + QString::fromLatin1(entrySuffix);
    const QString temp = base + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The lock belongs to the open file, not to its name, so it survives the rename. A short write
    // counts as a failure, and the previous entry with its lock then stays as it was.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::write(fd, content.constData(), size_t(content.size())) != content.size() ||
        ::rename(tempName.constData(), QFile::encodeName(entry).constData()) != 0) {
        ::close(fd);
        ::unlink(tempName.constData());
        return false;
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd); // the previous entry's inode was replaced by the rename
    m_lockFd = fd;
    m_entryPath = entry;
    return true;
}

// m_lockFd marks whether an entry exists, so the destructor does nothing after an explicit call.
// The entry is unlinked before its lock is released, so a scan does not meet it under its name
// with the lock free.
void InstanceRegistry::unregisterSelf() {
    if (m_lockFd < 0)
        return;
    ::unlink(QFile::encodeName(m_entryPath).constData());
    ::close(m_lockFd);
    m_lockFd = -1;
    m_server.close();
}

QList<InstanceRegistry::Instance> InstanceRegistry::running(const QString& title, const QString& className) const {
    QList<Instance> out;
    if (!m_usable || title.isEmpty() || className.isEmpty())
        return out;
    const qint64 self = QCoreApplication::applicationPid();
    const QDir dir(m_folder);
    const QStringList entries =
        dir.entryList({QStringLiteral("*") + QString::fromLatin1(entrySuffix)}, QDir::Files);
    for (const QString& name : entries) {
        const QString path = dir.filePath(name);
        const QByteArray native = QFile::encodeName(path);
        // O_NOFOLLOW makes the open fail on a symbolic link, which is then skipped.
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        QByteArray bytes;
        char buf[4096];
        ssize_t n;
        // Reading stops once 65536 bytes are held, so an oversized file cannot fill memory.
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() < 65536)
            bytes.append(buf, n);
        const std::optional<Instance> inst = parse(bytes);
        // An entry with this pid is taken as our own only while we hold a lock. Otherwise it may
        // be left from an ended process that had the same pid, and it is tested like the others.
        const bool mine = inst && inst->pid == self && m_lockFd >= 0;
        if (!mine && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: the process ended. Remove its entry and socket.
            ::unlink(native.constData());
            if (inst)
                QLocalServer::removeServer(inst->socketPath);
            ::close(fd);
            continue;
        }
        ::close(fd);
        if (inst && inst->title == title && inst->className == className)
            out.append(*inst);
    }
    // Two processes registered in the same millisecond are ordered by pid, which gives all callers
    // the same order.
    std::sort(out.begin(), out.end(), [](const Instance& a, const Instance& b) {
        return a.started != b.started ? a.started < b.started : a.pid < b.pid;
    });
    return out;
}

bool InstanceRegistry::isSelf(const Instance& i) { return i.pid == QCoreApplication::applicationPid(); }

bool InstanceRegistry::requestFront(const Instance& instance) {
    QLocalSocket socket;
    socket.connectToServer(instance.socketPath);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("front\n");
    // True means the bytes were written to the socket, not that the window has moved. The waits
    // block the caller, for up to about 2.5 seconds in total.
    const bool ok = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(500);
    return ok;
}

void InstanceRegistry::readRequest() {
    while (QLocalSocket* s = m_server.nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            // A line that has arrived in part stays in the buffer until the next readyRead.
            while (s->canReadLine()) {
                if (s->readLine().trimmed() == "front" && onFrontRequest)
                    onFrontRequest();
            }
        });
        // The line may have arrived before the handler was connected, and no further signal would
        // come for it.
        if (s->canReadLine())
            Q_EMIT s->readyRead();
    }
}

} // namespace kv
