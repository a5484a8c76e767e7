/*
 * Turns what a command has to say into bytes for the two streams and remembers whether standard
 * output took them. Report applies the quiet and JSON settings, builds the text and hands it to
 * Streams; StdStreams passes it to stdio and keeps the first error. Because stdio buffers, a
 * failed write may show only at the flush, so OutputFailure belongs after the last output.
 */
#include "report.h"

#include "filenames.h"
#include "sysutils.h"
#include "text.h"

#include <array>
#include <cerrno>
#include <charconv>

namespace cli {

Streams::~Streams() = default;

StdStreams::StdStreams() = default;
StdStreams::~StdStreams() = default;

void StdStreams::Out(std::string_view text) {
    // Later failures leave the stored errno alone, so the error reported is the one that came
    // first.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && !outputFailed_) {
        outputFailed_ = true;
        outputError_ = errno;
    }
}

void StdStreams::Err(std::string_view text) {
    // Nothing is left to tell of a failure to write standard error.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
}

std::optional<int> StdStreams::OutputFailure() {
    if (std::fflush(stdout) != 0 && !outputFailed_) {
        outputFailed_ = true;
        outputError_ = errno;
    }
    // ferror also catches a failure on stdout that did not pass through Out; the error returned is
    // then 0.
    if (outputFailed_ || std::ferror(stdout) != 0) {
        return outputError_;
    }
    return std::nullopt;
}

void Report::Print(std::string_view text) {
    streams_.Out(text);
}

void Report::Result(std::string_view text) {
    if (!format_.quiet) {
        streams_.Out(text);
    }
}

void Report::Result(const JsonObject& object) {
    std::string line;
    object.AppendLine(line);
    Result(line);
}

void Report::Warning(std::string_view message) {
    std::string line;
    line.append(kProgram).append(": ").append(message).append("\n");
    streams_.Err(line);
}

void Report::Info(std::string_view message) {
    if (!format_.quiet) {
        Warning(message);
    }
}

int Report::FileFailed(const std::string& file, const std::string& message, int code) {
    Warning(message);
    if (format_.json) {
        JsonObject object;
        AddFile(object, file);
        object.String("error", message).Number("exit", code);
        std::string line;
        object.AppendLine(line);
        // Written straight to the stream, not through Result, so quiet does not drop a failure's
        // line.
        streams_.Out(line);
    }
    return code;
}

int Report::OutOfMemory(const std::string& file, unsigned writes) {
    return FileFailed(
        file, platform::WithSystemReason(std::string(platform::texts::kMemoryStreamError), ENOMEM),
        writes_ != writes ? kNotReported : kFileFailed);
}

int Report::UsageError(std::string_view message) {
    Warning(message);
    std::string hint = "詳しくは ";
    hint.append(kProgram).append(" --help を見てください。\n");
    streams_.Err(hint);
    return kUsage;
}

void AppendAmountsText(std::string& text, std::string_view file, const app::SlotAmounts& amounts) {
    text.append(platform::files::ShownName(file)).append("\n");
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        // to_chars adds no terminating null, so the end it returns bounds the append; twelve
        // characters hold any 32-bit value, sign included.
        std::array<char, 12> digits{};
        const auto end =
            std::to_chars(digits.data(), digits.data() + digits.size(), amounts[i]).ptr;
        text.append(app::kCompanies[i].caption)
            .append("\t")
            .append(digits.data(), end)
            .append("\n");
    }
}

std::string AmountsText(const std::string& file, const app::SlotAmounts& amounts) {
    std::string text;
    AppendAmountsText(text, file, amounts);
    return text;
}

void AddFile(JsonObject& object, const std::string& file) {
    object.String("file", file);
    // The JSON string replaces bytes that are not UTF-8, so only the hexadecimal form still
    // identifies such a file.
    if (!IsUtf8(file)) {
        object.String("file_bytes", HexBytes(file));
    }
}

void AddAmounts(JsonObject& object, const app::SlotAmounts& amounts) {
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        object.Number(app::kCompanies[i].key, amounts[i]);
    }
}

JsonObject AmountsObject(const app::SlotAmounts& amounts) {
    JsonObject object;
    AddAmounts(object, amounts);
    return object;
}

} // namespace cli
