/*
 * Runs a program as a child process with its output and error on two pipes, and gathers what it
 * writes. The parent's ends do not block; text moves from them into two strings whenever Drain
 * runs, which waiting, killing and asking for the text all do. Once the child has been reaped,
 * ended_ keeps Signal and the destructor from using a process id the kernel may have given to
 * another process.
 */
#include "process.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

void ReadAvailable(int fd, std::string& into) {
    char buffer[4096];
    ssize_t got = 0;
    // Ends at end of file or at an error, which is also how a non-blocking pipe with nothing in it
    // answers.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

Process::Process(const std::string& path, const std::vector<std::string>& args,
                 const std::string& workingDirectory) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
            ::_exit(127);
        }
        // The pointers below point into these strings, so the list is complete before the first is
        // taken. The path itself becomes argv[0].
        std::vector<std::string> all = {path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(all.size() + 1);
        for (auto& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    if (!ended_) {
        Kill();
    }
    ::close(out_);
    ::close(err_);
}

void Process::Drain() {
    ReadAvailable(out_, output_);
    ReadAvailable(err_, errors_);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The body runs before the deadline is looked at, so even a timeout of zero checks the child
    // once.
    do {
        Drain(); // a full pipe would stop the program
        int status = 0;
        if (!ended_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            // Picks up what the child wrote between the drain above and its end.
            Drain();
            // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void Process::Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    Drain();
}

void Process::Signal(int signal) {
    if (!ended_) {
        ::kill(pid_, signal);
    }
}

bool Process::Running() {
    int status = 0;
    // Zero means the child still runs; its own id, now reaped, or an error both count as ended.
    if (ended_ || ::waitpid(pid_, &status, WNOHANG) != 0) {
        ended_ = true;
        return false;
    }
    return true;
}

std::string Process::Output() {
    Drain();
    return output_;
}

std::string Process::Errors() {
    Drain();
    return errors_;
}

} // namespace testsupport
