/*
 * Pairs a file's identity with the hash of its content, so that two moments can be compared by
 * SameContent. The readers take both from one read of the file, while StateWithHash looks up the
 * identity alone and takes the hash from its caller.
 */
#include "filestate.h"

#include "moneyslots.h"
#include "savefile.h"
#include "wholefile.h"

#include <utility>

namespace app {

namespace {

FileState StateOf(const platform::files::FileIdentity& identity, std::uint64_t hash) {
    FileState state;
    // Assigning through the base reference fills the identity part alone; the hash is set
    // separately.
    static_cast<platform::files::FileIdentity&>(state) = identity;
    state.hash = hash;
    return state;
}

} // namespace

bool SameContent(const FileState& then, const FileState& now) noexcept {
    // A file rewritten with the same bytes fails the first test, and different bytes under an
    // unmoved identity fail the second.
    return platform::files::SameFileUnwritten(then, now) && then.hash == now.hash;
}

std::optional<FileState> ReadFileState(const std::string& path) {
    const auto file = platform::files::HashFileAt(path, kLargestSaveSize);
    if (!file || !file->hash) {
        return std::nullopt;
    }
    return StateOf(file->identity, *file->hash);
}

FileContent ReadFileContent(const std::string& path, std::int64_t largest) {
    constexpr int kAttempts = 5;
    FileContent content;
    static_cast<platform::files::WholeFile&>(content) =
        platform::files::ReadWholeFile(path, kAttempts, largest);
    // The hash is of exactly the bytes read; the identity, taken before them,
    // tells a write when another program wrote the file meanwhile.
    const bool read = content.status == FileContent::Status::Read;
    // The hash is 0 unless the status is Read, so check the status before relying on the state.
    content.state =
        StateOf(content.identity, read ? ContentHash(content.bytes.get(), content.size) : 0);
    return content;
}

FileContent HashFileContent(const std::string& path, std::int64_t largest) {
    FileContent content;
    std::uint64_t hash = 0;
    static_cast<platform::files::WholeFile&>(content) =
        platform::files::HashWholeFile(path, largest, hash);
    content.state = StateOf(content.identity, hash);
    return content;
}

FileContent ReadOpenFileContent(platform::files::FileDescriptor fd, std::int64_t largest) {
    FileContent content;
    // Ownership of the descriptor passes on here; fd must not be used after this.
    static_cast<platform::files::WholeFile&>(content) =
        platform::files::ReadOpenFile(std::move(fd), largest);
    const bool read = content.status == FileContent::Status::Read;
    content.state =
        StateOf(content.identity, read ? ContentHash(content.bytes.get(), content.size) : 0);
    return content;
}

std::optional<FileState> StateWithHash(const std::string& path, std::uint64_t hash) {
    // The given hash must belong to what is at path now, as the content is not read to confirm it.
    const auto identity = platform::files::RegularFileAt(path);
    if (!identity) {
        return std::nullopt;
    }
    return StateOf(*identity, hash);
}

} // namespace app
