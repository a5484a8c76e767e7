#pragma once

#include "savefile.h"
#include "testfiles.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Another process in the middle of a replacement: it prepares the
// replacement of target with bytes (the unfinished file written beside it)
// and stops itself before the commit. Killed, it leaves what a writer killed
// before its rename leaves; continued, it commits and ends. Killed when the
// object goes while it still lives.
class StoppedWriter {
public:
    StoppedWriter(const std::string& target, const Bytes& bytes) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 1;
            {
                platform::files::PreparedReplacement replacement =
                    platform::files::PreparedReplacement::Prepare(target, [&bytes](int fd) {
                        return platform::files::WriteAll(fd, bytes.data(), bytes.size());
                    });
                if (replacement.Status() == platform::files::ReplaceStatus::Done) {
                    ::raise(SIGSTOP);
                    code = replacement.Commit() == platform::files::ReplaceStatus::Done ? 0 : 2;
                }
            }
            ::_exit(code);
        }
        int status = 0;
        stopped_ = pid_ > 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    ~StoppedWriter() {
        if (pid_ > 0) {
            Kill();
        }
    }
    StoppedWriter(const StoppedWriter&) = delete;
    StoppedWriter& operator=(const StoppedWriter&) = delete;

    // Whether it stopped with its replacement prepared.
    [[nodiscard]] bool Stopped() const noexcept { return stopped_; }

    // Ends it with SIGKILL, where it stopped.
    void Kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Lets it commit and end: 0 when its commit went through.
    [[nodiscard]] int Continue() {
        ::kill(pid_, SIGCONT);
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
};

// The names of the unfinished files of replacements in folder.
inline std::vector<std::string> UnfinishedFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (platform::files::IsTemporaryName(name)) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace testsupport
