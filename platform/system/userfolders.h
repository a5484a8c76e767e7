#pragma once

#include <string>

// The per-user folders of the XDG base directory rules, found one way for the
// whole program.
namespace platform {

// The user's home folder: $HOME when it is absolute, else the password
// database's entry; empty when neither names an absolute folder.
[[nodiscard]] std::string HomeFolder();

// The effective user's home folder as the password database has it, whatever
// the environment says; empty when the entry names no absolute folder.
[[nodiscard]] std::string AccountHome();

// $XDG_CONFIG_HOME, else ~/.config. A value that is unset, empty or relative
// is ignored, as the rules ask. Empty when no home folder is known.
[[nodiscard]] std::string ConfigHome();

// $XDG_STATE_HOME, else ~/.local/state, by the same rule.
[[nodiscard]] std::string StateHome();

// $XDG_RUNTIME_DIR when it is absolute; empty otherwise (it has no default).
[[nodiscard]] std::string RuntimeDir();

// Creates the missing folders of an absolute path, each new one private to
// the user (0700) as the rules ask. True when path is a folder afterwards.
[[nodiscard]] bool MakeUserFolders(const std::string& path);

// Whether folder is a folder (not a link) of the effective user's own that
// no one else may write into; with closed, that no one else may even look
// into. Only such a folder may hold what another user must not make first.
[[nodiscard]] bool FolderIsPrivate(const std::string& folder, bool closed = false);

} // namespace platform
