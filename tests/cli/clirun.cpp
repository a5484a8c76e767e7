/*
 * Builds save files with known amounts, runs the tool on them and compares the bytes left on disk
 * with what a test expects. A run takes one of two routes, both ending in an Outcome: RunCli calls
 * cli::Run inside the test process with captured streams, while RunProgram goes through RunProcess
 * and starts a separate one. The in-process route changes the working folder of the whole test
 * process while it lasts, so relative paths used elsewhere at that moment would resolve there too.
 */
#include "clirun.h"

#include "process.h"
#include "report.h"
#include "run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace clitest {

void Put(Bytes& bytes, const Amounts& amounts) {
    for (std::size_t slot = 0; slot < amounts.size(); ++slot) {
        testsupport::PutLong(bytes, static_cast<std::size_t>(app::kSlotPositions[slot]),
                             amounts[slot]);
    }
}

Bytes Save(const Amounts& amounts, std::uint8_t seed) {
    Bytes bytes = testsupport::Pattern(static_cast<std::size_t>(app::kMinimumSaveSize), seed);
    Put(bytes, amounts);
    return bytes;
}

namespace {

std::string Difference(const Bytes& actual, const Bytes& expected) {
    // Sizes are compared first so that the loop below can index both arrays with one counter.
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return "byte " + std::to_string(i) + " is " + std::to_string(actual[i]) +
                   " instead of " + std::to_string(expected[i]);
        }
    }
    return "";
}

// Output kept in strings; the output fails from the start when told to.
class CapturedStreams final : public cli::Streams {
public:
    explicit CapturedStreams(std::optional<int> outputError) : outputError_(outputError) {}
    void Out(std::string_view text) override {
        // With an output error set, text is dropped and Outcome::out stays empty; error text is
        // still kept, so a test can check the message.
        if (!outputError_) {
            out.append(text);
        }
    }
    void Err(std::string_view text) override { err.append(text); }
    [[nodiscard]] std::optional<int> OutputFailure() override { return outputError_; }

    std::string out;
    std::string err;

private:
    std::optional<int> outputError_;
};

// The working folder changed for the life of the object.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::string& folder)
        : old_(std::filesystem::current_path()) {
        // Throws if folder can't be entered. The destructor doesn't run then, but the working
        // folder hasn't changed either.
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder() {
        std::error_code ignored; // the old folder may be gone; nothing to go back to
        std::filesystem::current_path(old_, ignored);
    }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path old_;
};

} // namespace

std::string FileDifference(const std::string& path, const Bytes& expected) {
    return Difference(testsupport::ReadBytes(path), expected);
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a dangling symlink counts as existing. A missing
    // path gives false, not an exception.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ignored;
    // A folder that can't be opened gives the end iterator at once, hence an empty list. The order
    // of the files is unspecified; sort before comparing.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_regular_file(ignored)) {
            files.push_back(it->path().string());
        }
    }
    return files;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a final newline, end is npos and the count is huge, but substr cuts it at the
        // end of the text. "a\n\nb\n" gives "a", "" and "b": blank lines are kept, and the last
        // newline adds none.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find('\t', start);
        // Unlike Lines, a trailing separator counts: "a\t" gives "a" and "", and an empty line
        // gives one empty field.
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

Outcome RunCli(const std::string& folder, const std::vector<std::string>& args,
               std::optional<int> outputError) {
    const ScopedCurrentFolder here(folder);
    CapturedStreams streams(outputError);
    Outcome run;
    run.code = cli::Run(args, streams);
    run.out = streams.out;
    run.err = streams.err;
    return run;
}

Outcome RunProgram(const std::string& folder, const std::vector<std::string>& args) {
    return RunProcess(folder, VCAREDIT_CLI_PATH, args);
}

Outcome RunProcess(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& args) {
    using namespace std::chrono_literals;
    testsupport::Process process(program, args, folder);
    const auto code = process.Wait(60s);
    Outcome run;
    // -1 stands for no exit code within the wait.
    run.code = code.value_or(-1);
    run.out = process.Output();
    run.err = process.Errors();
    return run;
}

// The files are copies made here; changing save1 or save2 later in a test leaves them as they
// were.
void SaveFolderTest::SetUp() {
    testsupport::WriteBytes(dir.File("SAVE1.RSM"), save1);
    testsupport::WriteBytes(dir.File("SAVE2.RSM"), save2);
    testsupport::WriteBytes(dir.File("short.RSM"), Bytes(save1.begin(), save1.end() - 1));
}

} // namespace clitest
