#include "report.h"

#include "filenames.h"
#include "text.h"

#include <cerrno>

namespace cli {

Streams::~Streams() = default;

StdStreams::StdStreams() = default;
StdStreams::~StdStreams() = default;

void StdStreams::Out(std::string_view text) {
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
    Result(object.Text() + "\n");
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
        streams_.Out(object.Text() + "\n");
    }
    return code;
}

int Report::UsageError(std::string_view message) {
    Warning(message);
    std::string hint = "詳しくは ";
    hint.append(kProgram).append(" --help を見てください。\n");
    streams_.Err(hint);
    return kUsage;
}

std::string AmountsText(const std::string& file, const app::SlotAmounts& amounts) {
    std::string text = platform::files::ShownName(file) + "\n";
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        text.append(app::kCompanies[i].caption).append("\t");
        text.append(std::to_string(amounts[i])).append("\n");
    }
    return text;
}

void AddFile(JsonObject& object, const std::string& file) {
    object.String("file", file);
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
