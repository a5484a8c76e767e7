#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Common base of every failure the platform raises with a user-facing text.
class Exception : public std::exception {
public:
    // error is the system's error (errno) behind the failure, 0 when none.
    explicit Exception(std::string message, int error = 0);
    ~Exception() override;

    [[nodiscard]] const std::string& Message() const noexcept { return message_; }
    [[nodiscard]] int SystemError() const noexcept { return error_; }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    int error_ = 0;
};

// The silent failure: it ends a handler without anything being shown.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A text that is no integer of the expected form.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Memory stream and file failures.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
// The memory stream could not obtain memory for its image.
class EMemoryStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// The texts the stream failures carry; %s is filled by the caller's file name.
namespace texts {
inline constexpr std::string_view kFOpenError = "ﾌｧｲﾙ %s は開けません";
inline constexpr std::string_view kFCreateError = "ﾌｧｲﾙ %s を作成できません";
inline constexpr std::string_view kReadError = "ｽﾄﾘｰﾑからの読み込みｴﾗｰ";
inline constexpr std::string_view kWriteError = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";
inline constexpr std::string_view kMemoryStreamError = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";
inline constexpr std::string_view kInvalidInteger = "''%s'' は整数ではありません";
} // namespace texts

// What the application shows for a failure that escapes an event handler: the
// failure's text followed by ".".
[[nodiscard]] std::string EscapedFailureText(const Exception& failure);

// Replaces the first "%s" of pattern by argument. The argument is inserted as
// it stands: a "%" inside it is never read as a directive.
[[nodiscard]] std::string FormatText(std::string_view pattern, std::string_view argument);

// message followed by ": " and the system's text of error (strerror), for a
// message about a file; message alone when error is 0 (no reason known).
[[nodiscard]] std::string WithSystemReason(std::string message, int error);

// The text of a file that cannot be opened, with the system's reason.
[[nodiscard]] std::string CannotOpenText(std::string_view fileName, int error);

// Removes the characters with codes 0 to 32 from both ends.
[[nodiscard]] std::string Trim(std::string_view text);

// Strict conversion of a whole text to a 32-bit signed integer: leading blanks,
// then an optionally signed decimal number or an unsigned hexadecimal number
// with the prefix "$", "x", "X", "0x" or "0X" taken as two's complement.
// Anything else raises EConvertError naming the text.
[[nodiscard]] std::int32_t StrToInt(std::string_view text);

} // namespace platform
