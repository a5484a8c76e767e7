#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A program started with its standard output and error caught; killed when
// the object goes while it still runs.
class Process {
public:
    // A workingDirectory given is where the program starts.
    Process(const std::string& path, const std::vector<std::string>& args,
            const std::string& workingDirectory = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit code, or nullopt when it still runs after timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Kill();
    // Sends signal to the program while it runs.
    void Signal(int signal);
    [[nodiscard]] pid_t Pid() const noexcept { return pid_; }
    [[nodiscard]] bool Running();
    // What it has written so far.
    [[nodiscard]] std::string Output();
    [[nodiscard]] std::string Errors();

private:
    void Drain();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool ended_ = false;
    std::string output_;
    std::string errors_;
};

} // namespace testsupport
