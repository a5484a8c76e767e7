#include "handoff.h"

#include "forms.h"
#include "localsockets.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <thread>
#include <utility>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A message is one frame holding the name's bytes (platform::Framed); the
// answer is one byte.
constexpr std::size_t kLongestName = 65536;
constexpr char kAcknowledged = '\x06';
// How long a connection may take to send its name before it is dropped.
constexpr int kReadPatienceMs = 10000;
// How often waiting files look again whether the modal box has closed.
constexpr int kRetryMs = 100;

// A box's own event loop (or a drag's, or a menu's) runs on top of the main
// one; a file opened now would ask its question behind or into that box.
bool ModalLoopRuns() {
    return QApplication::activeModalWidget() != nullptr ||
           QThread::currentThread()->loopLevel() > 1;
}

// One accepted connection: reads its frame as it comes, answers and closes;
// dropped when the frame is bad or does not come in time.
class Connection : public QObject {
public:
    using Taker = std::function<void(const std::string&)>;

    Connection(platform::LocalSocket socket, Taker took, QObject* parent)
        : QObject(parent), socket_(std::move(socket)), took_(std::move(took)),
          notifier_(socket_.Descriptor(), QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
        QTimer::singleShot(kReadPatienceMs, this, [this] { Close(); });
    }

    void Read() {
        if (!socket_.Valid()) {
            return;
        }
        switch (platform::ReadFrame(socket_, buffer_, kLongestName)) {
        case platform::FrameRead::Waiting:
            return;
        case platform::FrameRead::Refused:
        case platform::FrameRead::Closed:
            Close();
            return;
        case platform::FrameRead::Complete:
            break;
        }
        const std::string name = buffer_.substr(platform::kFrameHeaderSize);
        if (name.find('\0') != std::string::npos) {
            Close();
            return;
        }
        // A sender that misses the answer says that a copy runs; the name is
        // taken all the same, as it has come whole.
        static_cast<void>(platform::SendByte(socket_, kAcknowledged));
        Close();
        took_(name);
    }

private:
    void Close() {
        notifier_.setEnabled(false);
        socket_ = platform::LocalSocket();
        deleteLater();
    }

    platform::LocalSocket socket_;
    Taker took_;
    // After the socket, so that it goes first.
    QSocketNotifier notifier_;
    std::string buffer_;
};

} // namespace

bool HandOverFile(const std::string& file, milliseconds patience) {
    if (file.empty() || file.size() > kLongestName || file.find('\0') != std::string::npos) {
        return false;
    }
    const std::string message = platform::Framed(file);
    const auto deadline = Clock::now() + patience;
    const auto left = [deadline] {
        return std::max(milliseconds(0),
                        std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    };
    for (;;) {
        // Looked at on every try: the folder may be made (or changed) meanwhile.
        const std::string path = platform::PrivateSocketPath(kHandoffSocketName);
        if (!path.empty()) {
            const platform::LocalSocket socket = platform::ConnectLocal(path);
            if (socket.Valid()) {
                // Only the same user can reach the folder; the kernel's word
                // on who listens is checked all the same.
                if (!platform::PeerIsThisUser(socket.Descriptor()) ||
                    !platform::SendAll(socket, message, deadline)) {
                    return false;
                }
                return platform::ReceiveByte(socket, deadline) == kAcknowledged;
            }
        }
        // No socket yet (the copy is still starting) or one a dead copy left.
        if (left() == milliseconds(0)) {
            return false;
        }
        std::this_thread::sleep_for(std::min(milliseconds(50), left()));
    }
}

HandoffReceiver::HandoffReceiver(Opener open, QObject* parent)
    : QObject(parent), open_(std::move(open)) {
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { OpenWaiting(); });
}

HandoffReceiver::~HandoffReceiver() = default;

bool HandoffReceiver::Listen() {
    const std::string path = platform::PrivateSocketPath(kHandoffSocketName);
    if (path.empty() || listener_) {
        return false;
    }
    // The guard says this copy is the one that runs, so a socket there is
    // left by a copy that is gone; ListenLocal takes its place.
    platform::LocalSocket listener = platform::ListenLocal(path);
    if (!listener.Valid()) {
        return false;
    }
    listener_ = std::make_unique<platform::LocalSocket>(std::move(listener));
    notifier_ = std::make_unique<QSocketNotifier>(listener_->Descriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Accept(); });
    return true;
}

void HandoffReceiver::Queue(const std::string& file) {
    waiting_.push_back(file);
    QTimer::singleShot(0, this, [this] { OpenWaiting(); });
}

void HandoffReceiver::Accept() {
    for (;;) {
        platform::LocalSocket socket = platform::AcceptLocal(*listener_);
        if (!socket.Valid()) {
            return;
        }
        if (!platform::PeerIsThisUser(socket.Descriptor())) {
            continue; // closed as it goes
        }
        auto* connection = new Connection(
            std::move(socket), [this](const std::string& file) { Took(file); }, this);
        connection->Read();
    }
}

void HandoffReceiver::Took(const std::string& file) {
    // A box that keeps the file waiting comes to the front, so the player
    // sees why nothing opens yet.
    if (QWidget* box = QApplication::activeModalWidget()) {
        box->raise();
        box->activateWindow();
    }
    Queue(file);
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
