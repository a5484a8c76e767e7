/*
 * Reads folders, matches names and looks up type descriptions with POSIX calls and Qt's MIME
 * database. The functions share no state and do not call each other, so no order of calls is
 * needed. Names stay raw bytes on the way through; only TypeDescription decodes its argument, as
 * UTF-8, for Qt.
 */
#include "folderlist.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

std::optional<std::vector<FolderEntry>> ListFolder(const std::string& folder, int* error) {
    const auto failed = [error](int reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    };
    if (folder.empty() || folder.find('\0') != std::string::npos) {
        return failed(ENOENT);
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return failed(errno);
    }
    const int fd = ::dirfd(dir);
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // The first call follows links, so a link to a folder counts as a folder. When its target
        // cannot be reached, the second call describes the link itself, which keeps a dangling
        // link in the list.
        if (::fstatat(fd, entry->d_name, &info, 0) != 0 &&
            ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone since it was listed
        }
        FolderEntry shown;
        shown.name = std::string(name);
        shown.folder = S_ISDIR(info.st_mode);
        shown.size = static_cast<std::int64_t>(info.st_size);
        // Whole milliseconds, the rest cut off: 5 s and 250999999 ns give 5000 + 250 = 5250.
        shown.modifiedMs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                           static_cast<std::int64_t>(info.st_mtim.tv_nsec / 1000000);
        entries.push_back(std::move(shown));
    }
    ::closedir(dir);
    return entries;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    const std::string text(name);
    const std::string wildcard(pattern);
    // FNM_PERIOD is not set, so a wildcard also takes a leading dot: "*.txt" matches ".txt" as
    // well as "A.TXT".
    return ::fnmatch(wildcard.c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WorkingFolder() {
    std::string buffer(PATH_MAX, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return "/";
        }
        buffer.resize(buffer.size() * 2);
    }
    // getcwd ends the path with a NUL somewhere inside the larger buffer; cutting there drops the
    // padding behind it.
    buffer.resize(buffer.find('\0'));
    return buffer.empty() || buffer.front() != '/' ? std::string("/") : buffer;
}

std::string TypeDescription(std::string_view shownName) {
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(
        QString::fromUtf8(shownName.data(), static_cast<qsizetype>(shownName.size())),
        QMimeDatabase::MatchExtension);
    return type.comment().toStdString();
}

} // namespace platform::files
