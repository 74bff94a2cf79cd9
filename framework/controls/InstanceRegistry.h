#pragma once
// The per-user registry of running instances: a private folder (under $XDG_RUNTIME_DIR)
// with one entry per process, a lock file held with flock for the process's lifetime and a
// local socket on which the instance takes requests to come to the front. An entry whose
// lock is free belongs to a process that ended; it is removed when found.

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <functional>

namespace kv {

class InstanceRegistry : public QObject {
    Q_OBJECT
public:
    struct Instance {
        qint64 pid = 0;
        qint64 started = 0; // registration order: milliseconds since the epoch, then pid
        QString title;
        QString className;
        QString socketPath;
    };

    // The folder: $KV_INSTANCE_DIR when set, else $XDG_RUNTIME_DIR/kvelorim-instances,
    // else <temp>/kvelorim-instances-<uid>.
    static QString defaultFolder();

    explicit InstanceRegistry(const QString& folder = defaultFolder(), QObject* parent = nullptr);
    ~InstanceRegistry() override;

    // False when the folder cannot be made private to this user (then nothing is counted).
    bool usable() const { return m_usable; }
    const QString& folder() const { return m_folder; }

    // Registers (or re-registers under a new title) this process and starts listening.
    bool registerSelf(const QString& title, const QString& className);
    void unregisterSelf();
    bool registered() const { return m_lockFd >= 0; }

    // The live instances with exactly this title and class, in registration order, this
    // process included when registered.
    QList<Instance> running(const QString& title, const QString& className) const;
    static bool isSelf(const Instance& i);

    // Asks `instance` to come to the front, restored; true when the request was delivered.
    static bool requestFront(const Instance& instance);

    // What this process does when asked to come to the front (default: the application
    // object's bringToFront).
    std::function<void()> onFrontRequest;

private:
    void readRequest();
    QString m_folder;
    bool m_usable = false;
    int m_lockFd = -1;
    qint64 m_started = 0;
    QString m_entryPath;
    QLocalServer m_server;
};

} // namespace kv
