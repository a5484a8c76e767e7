#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::string& Path() const noexcept { return path_; }
    [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
// Writes bytes over the file at path from its first byte, in place: the same
// file, not cut. With keepTime its modification time is set back to what it
// was, as a program on a file system with coarse times leaves it.
void RewriteInPlace(const std::string& path, const Bytes& bytes, bool keepTime = false);
[[nodiscard]] Bytes ReadBytes(const std::string& path);
// A whole file as text; empty when it cannot be read.
[[nodiscard]] std::string ReadText(const std::string& path);
// Bytes whose values follow their position, so that a moved or lost byte shows.
[[nodiscard]] Bytes Pattern(std::size_t size, std::uint8_t seed = 0);
[[nodiscard]] unsigned FileMode(const std::string& path);
// Puts value at at, little-endian, as a save holds its amounts.
void PutLong(Bytes& bytes, std::size_t at, std::int32_t value);

// Runs body in a forked child and reports how it ended. The child ends with
// body's result as exit code; one that outlives the timeout is killed.
struct ChildOutcome {
    bool timedOut = false;
    int exitCode = -1;
};
[[nodiscard]] ChildOutcome RunInChild(const std::function<int()>& body,
                                      std::chrono::milliseconds timeout);

[[nodiscard]] bool RunningAsRoot();

// How many entries a folder holds, so that a test can see what was left behind.
[[nodiscard]] std::size_t EntryCount(const std::string& folder);

// Root passes permission bits; a child that is to meet them drops to the
// unprivileged user 65534 first. True when the process now runs unprivileged.
[[nodiscard]] bool DropRootPrivileges();
// RunInChild with body run as the unprivileged user; a child that cannot
// drop ends with dropFailed.
[[nodiscard]] ChildOutcome RunUnprivileged(const std::function<int()>& body,
                                           std::chrono::milliseconds timeout, int dropFailed);

// A tmpfs of sizeBytes with the given root mode mounted at an existing folder
// while the object lives; needs root. Error() tells why nothing was mounted.
class TinyTmpfs {
public:
    TinyTmpfs(const std::string& mountPoint, std::size_t sizeBytes, unsigned mode = 01777);
    ~TinyTmpfs();
    TinyTmpfs(const TinyTmpfs&) = delete;
    TinyTmpfs& operator=(const TinyTmpfs&) = delete;

    [[nodiscard]] bool Mounted() const noexcept { return mounted_; }
    [[nodiscard]] const std::string& Error() const noexcept { return error_; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
    std::string error_;
};

// Sets an environment variable (or removes it, for nullopt) for the life of
// the object, then puts back what was there. Throws when it cannot be set.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    bool Set(const std::optional<std::string>& value);
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace testsupport
