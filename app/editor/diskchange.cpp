/*
 * Reads the file afresh at each look, comparing it first with the remembered state, then with the
 * one last asked about.
 */
#include "diskchange.h"

namespace app {

namespace {

bool SameFinding(const std::optional<FileState>& a, const std::optional<FileState>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return SameContent(*a, *b);
}

} // namespace

DiskFinding DiskChange::Look(const std::optional<FileState>& remembered, const std::string& path) {
    seen_ = ReadFileState(path);
    if (remembered && seen_ && SameContent(*remembered, *seen_)) {
        return DiskFinding::Unchanged;
    }
    if (asked_ && SameFinding(*asked_, seen_)) {
        return DiskFinding::AskedAlready;
    }
    return DiskFinding::Changed;
}

void DiskChange::Asked() {
    // An empty seen_ still fills the outer optional: a missing file counts as asked about.
    asked_ = seen_;
}

void DiskChange::Forget() noexcept {
    seen_.reset();
    asked_.reset();
}

} // namespace app
