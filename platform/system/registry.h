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
// file was replaced or changed since (a look at its inode, size and time);
// every change replaces it atomically, so other readers see it at once. A
// store that cannot be read, or that is not wholly of the form this class
// writes, reads as empty; only a change replaces it.
//
// Durability: a change is written and renamed over the store at once but not
// synced; closing the key syncs the last of them and the store's folder once,
// so a key that takes several changes costs one durable write. A change that
// cannot be written fails at the change; a sync that fails fails CloseKey.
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
    // Makes the changes made through the open key durable (one sync of the
    // store's file and one of its folder; none without changes) and closes the
    // key. Raise ERegistryException with kRegSetDataFailed, naming the first
    // value changed (or the key, when it was only created), when the sync
    // fails; the key is closed all the same, and the changes stay in the store
    // unsynced. The destructor, SetRootKey and OpenKey close the key in the
    // same way but drop that failure: call CloseKey to hear of it.
    void CloseKey();

    // Read a value of the open key. Raise ERegistryException when no key is
    // open (or it is gone), the value is missing or it is of the other type.
    [[nodiscard]] std::int32_t ReadInteger(std::string_view name) const;
    [[nodiscard]] std::string ReadString(std::string_view name) const;

    // Set a value of the open key, replacing one of either type. Raise
    // ERegistryException with kRegSetDataFailed when no key is open (or it is
    // gone) or the store cannot be replaced.
    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteString(std::string_view name, std::string_view value);

private:
    void CloseQuietly() noexcept;
    [[nodiscard]] RegistrySession* OpenSession() const;

    HKEY rootKey_ = HKEY_CURRENT_USER;
    std::optional<std::string> currentKey_; // the open key's path, as given
    // What the open key has read of the store and what it must still sync.
    std::unique_ptr<RegistrySession> session_;
};

} // namespace platform
