#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace platform {
class LocalSocket;
} // namespace platform

namespace app {

// The socket the running copy listens on, in the private mutex folder.
inline constexpr const char* kHandoffSocketName = "handoff.sock";

// Hands a file name to the copy that runs: connects to its socket (trying
// again while it is not there yet), sends the name's bytes and waits for the
// copy to say it has them. False when no copy of this user answered within
// patience; then nothing was handed over.
[[nodiscard]] bool HandOverFile(const std::string& file, std::chrono::milliseconds patience);

// The running copy's end: takes names handed over by later starts and passes
// each to open once no modal box (nor any other nested event loop) runs, in
// the order they came. Files named otherwise (on the command line) go the
// same way through Queue.
class HandoffReceiver : public QObject {
public:
    using Opener = std::function<void(const std::string&)>;

    explicit HandoffReceiver(Opener open, QObject* parent = nullptr);
    ~HandoffReceiver() override;
    HandoffReceiver(const HandoffReceiver&) = delete;
    HandoffReceiver& operator=(const HandoffReceiver&) = delete;

    // Starts listening, in place of a socket a dead copy may have left
    // behind. Only the copy that holds the single-instance guard calls this.
    // False when the socket cannot be made (no private folder, say): the
    // copy runs on, and later starts say that it runs.
    bool Listen();
    // Opens file once the event loop is back at its top level.
    void Queue(const std::string& file);

private:
    void Accept();
    void Took(const std::string& file);
    void OpenWaiting();

    Opener open_;
    // The listening socket, watched in the event loop once Listen made it;
    // the notifier after it, so that it goes first.
    std::unique_ptr<platform::LocalSocket> listener_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    std::deque<std::string> waiting_;
};

} // namespace app
