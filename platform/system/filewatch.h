#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace platform {

// Tells when one file may have changed on disk: written in place, replaced by
// a rename, deleted or made anew. The file's folder is watched for events of
// the file's name, which takes any name whatever bytes it holds and goes on
// through every replacement; the file itself is watched too, so that a write
// through another link to it shows. The kernel's events (inotify) come
// through the Qt event loop; changed runs once for each batch read.
class FileWatch {
public:
    explicit FileWatch(std::function<void()> changed);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches path from now on, in place of what was watched before; the
    // file itself is taken afresh as it lies now. False when not even its
    // folder can be watched.
    bool Watch(const std::string& path);
    // Watches nothing.
    void Stop() noexcept;
    // Whether a watch is on a folder now.
    [[nodiscard]] bool Watching() const noexcept { return folderWatch_ >= 0; }
    // From the next Watch on, openedOrClosed runs once for each batch read
    // in which the file itself was opened or closed (by any process, this
    // one included); a mere open or close is no change.
    void SetOpenedOrClosed(std::function<void()> openedOrClosed);

private:
    void ReadEvents();

    std::function<void()> changed_;
    std::function<void()> openedOrClosed_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string folder_;
    std::string name_;
    int folderWatch_ = -1;
    int fileWatch_ = -1;
};

} // namespace platform
