#include "SingleInstance.h"

#include "PlatformPaths.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QByteArray kRaiseRequest = "raise\n";
constexpr qint64 kMaxRequestBytes = 64;
constexpr int kPeerTimeoutMs = 5000; // a peer that says nothing is dropped after this

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)),
      m_lock(PlatformPaths::Join(m_folder, QLatin1String(kName) + QLatin1String(".lock"))) {
    // A live holder keeps its lock however old it is; only a dead one's lock is stale.
    m_lock.setStaleLockTime(std::chrono::milliseconds::zero());
}

SingleInstance::~SingleInstance() {
    Release();
}

void SingleInstance::Release() {
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lock.isLocked())
        m_lock.unlock();
}

QString SingleInstance::RuntimeFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::LockPath() const {
    return m_lock.fileName();
}

QString SingleInstance::SocketPath() const {
    return PlatformPaths::Join(m_folder, QLatin1String(kName) + QLatin1String(".socket"));
}

void SingleInstance::SetRaiseHandler(std::function<bool()> raise) {
    m_raise = std::move(raise);
}

bool SingleInstance::IsAlreadyRunning() {
    if (m_lock.isLocked())
        return false;
    if (m_lock.tryLock(std::chrono::milliseconds::zero())) {
        Listen();
        return false;
    }
    // Only a lock held by a live process means another instance; a folder we
    // cannot write to keeps no one from starting.
    return m_lock.error() == QLockFile::LockFailedError;
}

void SingleInstance::Listen() {
    // The lock is ours, so a socket file left here belongs to a dead instance:
    // listening with user-only access puts the new socket in its place.
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            Serve(socket);
    });
    m_server->listen(SocketPath());
}

void SingleInstance::Serve(QLocalSocket* socket) {
    QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequestBytes)
                socket->abort();
            return;
        }
        const bool raised = socket->readLine(kMaxRequestBytes) == kRaiseRequest && m_raise && m_raise();
        socket->write(raised ? "1\n" : "0\n");
        socket->disconnectFromServer();
    });
}

bool SingleInstance::RaiseRunning() {
    QLocalSocket socket;
    const int timeout = int(m_answerTimeout.count());
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(timeout))
        return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(timeout))
        return false;
    while (!socket.canReadLine() && socket.bytesAvailable() <= kMaxRequestBytes) {
        if (!socket.waitForReadyRead(timeout))
            return false;
    }
    return socket.readLine(kMaxRequestBytes) == "1\n";
}
