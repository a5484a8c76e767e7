#include "handoff.h"

#include "filenames.h"
#include "forms.h"
#include "localsockets.h"

#include <QApplication>
#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <thread>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A message is the name's length (4 bytes, most significant first) and then
// the name's bytes; the answer is one byte.
constexpr qsizetype kHeaderSize = 4;
constexpr qsizetype kLongestName = 65536;
constexpr char kAcknowledged = '\x06';
// How long a connection may take to send its name before it is dropped.
constexpr int kReadPatienceMs = 10000;
// How often waiting files look again whether the modal box has closed.
constexpr int kRetryMs = 100;

QByteArray Message(const std::string& file) {
    QByteArray message;
    const auto size = static_cast<std::uint32_t>(file.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        message.append(static_cast<char>((size >> shift) & 0xFFu));
    }
    message.append(file.data(), static_cast<qsizetype>(file.size()));
    return message;
}

qsizetype NameSize(const QByteArray& header) {
    std::uint32_t size = 0;
    for (const char byte : header) {
        size = (size << 8) | static_cast<unsigned char>(byte);
    }
    return static_cast<qsizetype>(size);
}

std::optional<QString> SocketName() {
    const std::string path = platform::PrivateSocketPath(kHandoffSocketName);
    if (path.empty()) {
        return std::nullopt;
    }
    return platform::files::ToQtName(path);
}

// A box's own event loop (or a drag's, or a menu's) runs on top of the main
// one; a file opened now would ask its question behind or into that box.
bool ModalLoopRuns() {
    return QApplication::activeModalWidget() != nullptr ||
           QThread::currentThread()->loopLevel() > 1;
}

void Drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

} // namespace

bool HandOverFile(const std::string& file, milliseconds patience) {
    if (file.empty() || static_cast<qsizetype>(file.size()) > kLongestName ||
        file.find('\0') != std::string::npos) {
        return false;
    }
    const QByteArray message = Message(file);
    const auto deadline = Clock::now() + patience;
    const auto left = [deadline] {
        return static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count()));
    };
    for (;;) {
        // Looked at on every try: the folder may be made (or changed) meanwhile.
        if (const std::optional<QString> name = SocketName()) {
            QLocalSocket socket;
            socket.connectToServer(*name);
            if (socket.waitForConnected(left())) {
                // Only the same user can reach the folder; the kernel's word
                // on who listens is checked all the same.
                if (!platform::PeerIsThisUser(socket.socketDescriptor())) {
                    return false;
                }
                socket.write(message);
                while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(left())) {
                }
                while (socket.bytesAvailable() < 1 && socket.waitForReadyRead(left())) {
                }
                char answer = 0;
                return socket.read(&answer, 1) == 1 && answer == kAcknowledged;
            }
        }
        // No socket yet (the copy is still starting) or one a dead copy left.
        if (left() == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::min(milliseconds(50), milliseconds(left())));
    }
}

HandoffReceiver::HandoffReceiver(Opener open, QObject* parent)
    : QObject(parent), open_(std::move(open)), server_(new QLocalServer(this)) {
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { OpenWaiting(); });
    connect(server_, &QLocalServer::newConnection, this, [this] { Accept(); });
}

HandoffReceiver::~HandoffReceiver() = default;

bool HandoffReceiver::Listen() {
    const std::optional<QString> name = SocketName();
    if (!name) {
        return false;
    }
    // The guard says this copy is the one that runs, so a socket there is
    // left by a copy that is gone.
    static_cast<void>(QLocalServer::removeServer(*name));
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    return server_->listen(*name);
}

void HandoffReceiver::Queue(const std::string& file) {
    waiting_.push_back(file);
    QTimer::singleShot(0, this, [this] { OpenWaiting(); });
}

void HandoffReceiver::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!platform::PeerIsThisUser(socket->socketDescriptor())) {
            Drop(socket);
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        QTimer::singleShot(kReadPatienceMs, socket, [socket] { Drop(socket); });
        Read(socket);
    }
}

void HandoffReceiver::Read(QLocalSocket* socket) {
    if (socket->bytesAvailable() < kHeaderSize) {
        return;
    }
    const qsizetype size = NameSize(socket->peek(kHeaderSize));
    if (size == 0 || size > kLongestName) {
        Drop(socket);
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize + size) {
        return;
    }
    static_cast<void>(socket->skip(kHeaderSize));
    const QByteArray name = socket->read(size);
    if (name.contains('\0')) {
        Drop(socket);
        return;
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    socket->write(&kAcknowledged, 1);
    socket->disconnectFromServer();
    // A box that keeps the file waiting comes to the front, so the player
    // sees why nothing opens yet.
    if (QWidget* box = QApplication::activeModalWidget()) {
        box->raise();
        box->activateWindow();
    }
    Queue(name.toStdString());
}

void HandoffReceiver::OpenWaiting() {
    while (!waiting_.empty()) {
        if (ModalLoopRuns()) {
            if (!retry_.isActive()) {
                retry_.start();
            }
            return;
        }
        const std::string file = std::move(waiting_.front());
        waiting_.pop_front();
        platform::Guarded([this, &file] { open_(file); })();
    }
    retry_.stop();
}

} // namespace app
