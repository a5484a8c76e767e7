#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
[[nodiscard]] Bytes ReadBytes(const std::string& path);
// Bytes whose values follow their position, so that a moved or lost byte shows.
[[nodiscard]] Bytes Pattern(std::size_t size, std::uint8_t seed = 0);
[[nodiscard]] unsigned FileMode(const std::string& path);

// Runs body in a forked child and reports how it ended. The child ends with
// body's result as exit code; one that outlives the timeout is killed.
struct ChildOutcome {
    bool timedOut = false;
    int exitCode = -1;
};
[[nodiscard]] ChildOutcome RunInChild(const std::function<int()>& body,
                                      std::chrono::milliseconds timeout);

[[nodiscard]] bool RunningAsRoot();

} // namespace testsupport
