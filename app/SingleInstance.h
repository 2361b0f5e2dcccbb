#pragma once

#include "InstanceGuard.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One instance per user: the running instance holds a lock file in the
// user's runtime folder and listens on a local socket beside it; a later
// start finds the lock taken and asks through the socket for the window to be
// brought to the front. A lock left by a killed instance is stale (its
// process is gone) and is taken over. Both files live in a folder only the
// user can enter.
class SingleInstance : public QObject, public InstanceGuard {
    Q_OBJECT
public:
    static constexpr const char* kName = "Brimvault_Client";

    // folder: where the lock and the socket live (by default the runtime folder).
    explicit SingleInstance(QString folder = RuntimeFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    bool IsAlreadyRunning() override;
    bool RaiseRunning() override;
    // Stops listening and gives the lock up; the next start runs.
    void Release();

    // Called in the running instance when a later start asks for the window;
    // returns whether there was a window to bring up.
    void SetRaiseHandler(std::function<bool()> raise);
    // How long a later start waits for the running instance's answer.
    void SetAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }

    // $XDG_RUNTIME_DIR, or Qt's per-user fallback when it is not set.
    static QString RuntimeFolder();
    QString LockPath() const;
    QString SocketPath() const;

private:
    void Listen();
    void Serve(QLocalSocket* socket);

    QString m_folder;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<bool()> m_raise;
    std::chrono::milliseconds m_answerTimeout{3000};
};
