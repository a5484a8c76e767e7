#pragma once

#include "sysutils.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A root key of the registry. Only the two below hold keys; any other value
// opens nothing.
enum class HKEY : std::uint32_t {};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};

// Every failure of a registry read or write.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

class RegistrySession;

namespace texts {
// %s is the value's name.
inline constexpr std::string_view kRegSetDataFailed = "'%s' の設定に失敗しました";
inline constexpr std::string_view kRegGetDataFailed = "'%s' の取得に失敗しました";
inline constexpr std::string_view kInvalidRegType = "'%s' のデータ型が無効です";
} // namespace texts

// The registry, kept per user in one JSON file,
// $XDG_CONFIG_HOME/vcaredit/registry.json ($HOME/.config when XDG_CONFIG_HOME
// is unset or not absolute). Both root keys live in that one file: on this
// system the user owns the window placement, machine-wide keys included.
//
// The file is the truth. An open key reads it once and again only when the
// file was replaced or changed since (a look at its inode, size and time).
// Changes made through an open key (values written, the key created) are
// kept by the key, where its own reads see them, and written when the key is
// closed: one durable replacement of the store (written beside it and
// synced, renamed over it, the folder synced, as a save is replaced: the
// file's mode, owner and extended attributes stay, and a store reached
// through symbolic links is replaced at their end), however many changes the
// key took; other readers see them from then on. A store made new is the
// user's alone (0600). The changes are laid over the
// store as it is at that moment, so what others wrote meanwhile stays. A
// store that cannot be read, or that is not wholly of the form this class
// writes, reads as empty; only a change replaces it.
//
// Failures: a change that cannot be written at all (no key open, the key
// gone, a store the user may not replace) fails at the change, and a key
// whose folder cannot be made is not created; a replacement that fails (no
// space, a failed sync, ...) fails CloseKey, and the store stays as it was.
//
// Key paths are separated by "\" and taken from the root key (one leading "\"
// is allowed); an empty path or an empty part names no key. Key and value
// names compare case-insensitively, as the Windows registry's do, and keep the
// spelling they were created with.
//
// A key is opened with full access only: a store the user may not replace
// (its file or its folder may not be written) opens no key, as a key the user
// may read but not change would not open on Windows.
class TRegistry {
public:
    TRegistry();
    ~TRegistry();

    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    [[nodiscard]] HKEY RootKey() const noexcept { return rootKey_; }
    // Closes the open key, which belongs to the old root, as the destructor
    // does.
    void SetRootKey(HKEY value) noexcept;

    // Closes the open key as the destructor does, then opens key. With canCreate a missing key and
    // the missing keys above it are created. False when the key is missing (and not created), may
    // not be opened with full access, or the path names no key; no key is open then.
    [[nodiscard]] bool OpenKey(std::string_view key, bool canCreate);
    // Writes the changes made through the open key into the store, as one
    // durable replacement (nothing without changes), and closes the key.
    // Raise ERegistryException with kRegSetDataFailed, naming the first value
    // changed (or the key, when it was only created), when that fails; the
    // key is closed all the same, its changes are dropped and the store is as
    // it was (only a failed sync of the folder leaves the new store in place).
    // The destructor, SetRootKey and OpenKey close the key in the same way but
    // drop that failure: call CloseKey to hear of it.
    void CloseKey();

    // Read a value of the open key. Raise ERegistryException when no key is
    // open (or it is gone), the value is missing or it is of the other type.
    [[nodiscard]] std::int32_t ReadInteger(std::string_view name) const;
    [[nodiscard]] std::string ReadString(std::string_view name) const;

    // Set a value of the open key, replacing one of either type; the change
    // reaches the store when the key is closed. Raise ERegistryException with
    // kRegSetDataFailed when no key is open (or it is gone) or the store may
    // not be replaced; a failure to write it fails CloseKey.
    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteString(std::string_view name, std::string_view value);

private:
    void CloseQuietly() noexcept;
    [[nodiscard]] RegistrySession* OpenSession() const;

    HKEY rootKey_ = HKEY_CURRENT_USER;
    std::optional<std::string> currentKey_; // the open key's path, as given
    // What the open key has read of the store and the changes it must still write.
    std::unique_ptr<RegistrySession> session_;
};

} // namespace platform
