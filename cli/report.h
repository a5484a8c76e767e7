#pragma once

#include "json.h"
#include "moneyslots.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Exit codes, as --help and the man page give them. With several files the
// run ends in the highest of theirs.
inline constexpr int kDone = 0;
inline constexpr int kFileFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kNotReported = 3; // written, but the result could not be printed or checked

[[nodiscard]] constexpr int Worst(int a, int b) noexcept {
    return a > b ? a : b;
}

inline constexpr std::string_view kProgram = "vcaredit-cli";

// Where a run writes its standard output and standard error, as bytes.
class Streams {
public:
    virtual ~Streams();
    virtual void Out(std::string_view text) = 0;
    virtual void Err(std::string_view text) = 0;
    // Pushes out what is held back. None when all output went out, else the
    // system's error of the first write that failed (0 when none is known).
    [[nodiscard]] virtual std::optional<int> OutputFailure() = 0;
};

// The process's own standard output and standard error.
class StdStreams final : public Streams {
public:
    StdStreams();
    ~StdStreams() override;
    StdStreams(const StdStreams&) = delete;
    StdStreams& operator=(const StdStreams&) = delete;

    void Out(std::string_view text) override;
    void Err(std::string_view text) override;
    [[nodiscard]] std::optional<int> OutputFailure() override;

private:
    int outputError_ = 0;
    bool outputFailed_ = false;
};

// How results are printed: as text or JSON lines, and whether successes are
// printed at all.
struct Format {
    bool json = false;
    bool quiet = false;
};

// What a command prints, in the run's format, and whether it wrote a file.
class Report {
public:
    explicit Report(Streams& streams) : streams_(streams) {}

    void SetFormat(Format format) noexcept { format_ = format; }
    [[nodiscard]] bool Json() const noexcept { return format_.json; }

    // Text asked for (help, version) on standard output, quiet or not.
    void Print(std::string_view text);
    // A result on standard output; nothing when quiet.
    void Result(std::string_view text);
    void Result(const JsonObject& object);
    // "vcaredit-cli: message" on standard error.
    void Warning(std::string_view message);
    // The same, left out when quiet.
    void Info(std::string_view message);
    // A file that failed: the message on standard error and, in JSON, its
    // line in the file's place, {"file": ..., "error": ..., "exit": code}.
    // Returns code.
    int FileFailed(const std::string& file, const std::string& message, int code);
    // Wrong usage: the message and a hint to --help on standard error.
    int UsageError(std::string_view message);

    // A file that failed for want of memory: the memory stream's text with
    // the system's reason; kNotReported once a file was written since writes
    // (Writes() at the file's start), else kFileFailed.
    int OutOfMemory(const std::string& file, unsigned writes);

    void Wrote() noexcept { ++writes_; }
    [[nodiscard]] bool HasWritten() const noexcept { return writes_ != 0; }
    // How many files were written or restored so far.
    [[nodiscard]] unsigned Writes() const noexcept { return writes_; }

    [[nodiscard]] Streams& Out() noexcept { return streams_; }

private:
    Streams& streams_;
    Format format_;
    unsigned writes_ = 0;
};

// One file's share of a command: what work returns, or, when an allocation
// in it fails, that file's failure, so that the run goes on with the next.
template <typename Work> int OneFile(Report& report, const std::string& file, Work&& work) {
    const unsigned writes = report.Writes();
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return report.OutOfMemory(file, writes);
    }
}

// A save's name and its amounts, one line per company: caption, tab, amount.
[[nodiscard]] std::string AmountsText(const std::string& file, const app::SlotAmounts& amounts);
// The same, appended to text.
void AppendAmountsText(std::string& text, std::string_view file, const app::SlotAmounts& amounts);
// The "file" member of a JSON line, and "file_bytes" (the exact bytes in
// hexadecimal) when the name is not UTF-8.
void AddFile(JsonObject& object, const std::string& file);
// One member per company, named by its key.
void AddAmounts(JsonObject& object, const app::SlotAmounts& amounts);
[[nodiscard]] JsonObject AmountsObject(const app::SlotAmounts& amounts);

} // namespace cli
