#include "savefile.h"

#include "filenames.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::files {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HasNul(std::string_view path) noexcept {
    return path.find('\0') != std::string_view::npos;
}

namespace {

// Some file systems cannot sync a folder at all (EINVAL); there is nothing
// more to do on those.
bool SyncFolderOf(const QString& file) {
    const std::string folder = FromQtName(QFileInfo(file).absolutePath());
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

} // namespace

bool OpenReplacement(QSaveFile& file) {
    file.setDirectWriteFallback(false);
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool CommitReplacement(QSaveFile& file) {
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        return false;
    }
    // The folder of the file itself: a name reached through a link was
    // replaced at the link's target.
    return SyncFolderOf(QFileInfo(file.fileName()).canonicalFilePath());
}

} // namespace platform::files
