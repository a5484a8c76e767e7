/*
 * Converts file names between raw bytes, Qt strings, readable text and uri lists. A path is
 * treated as bytes, and ToQtName refuses one that Qt's decoding would alter. ShownName works one
 * path part at a time, trying UTF-8, then CP932, then single bytes; its result is for display and
 * need not name the file any more. FileFromUriList picks the sole entry of a list and FileFromUri
 * decodes it back to raw bytes. Utf8SequenceAt is the test on which the display path rests.
 */
#include "filenames.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <iconv.h>

namespace platform::files {

std::optional<QString> ToQtName(std::string_view path) {
    // A NUL inside the name would end it early in a system call, which would then reach another
    // file.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    QString name = QFile::decodeName(bytes);
    // Decoding can replace bytes that do not fit the file name encoding. Encoding back and
    // comparing finds this, so that a returned name stands for exactly the given bytes.
    if (QFile::encodeName(name) != bytes) {
        return std::nullopt;
    }
    return name;
}

std::string FromQtName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

// Gives the length, 1 to 4, of the valid sequence starting at at, or 0 when there is none. The
// caller must keep at below text.size(), as the first byte is read unchecked.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The range allowed for the second byte. It narrows after four leads: E0 and F0 exclude
    // overlong forms, ED excludes surrogates, and F4 excludes values above U+10FFFF. So E0 80 80
    // is refused while E0 A0 80 passes. The leads C0 and C1 could only begin overlong forms and
    // fall through to 0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool IsUtf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, at);
        // A length of 0 has to leave the loop, since at would not advance.
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

namespace {

std::string HexByte(unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {'\\', 'x', kDigits[byte >> 4U], kDigits[byte & 0x0FU]};
}

// The part decoded from CP932 to UTF-8, or none where a byte does not decode.
std::optional<std::string> FromCp932(std::string_view part) {
    iconv_t converter = iconv_open("UTF-8", "CP932");
    // iconv_open tells its failure by the handle (iconv_t)-1.
    if (converter == reinterpret_cast<iconv_t>(-1)) { // NOLINT(performance-no-int-to-ptr)
        return std::nullopt;
    }
    std::string in(part);
    // One CP932 byte can become three in UTF-8, as half-width katakana do, so three times the
    // input is enough. The 4 extra bytes keep the buffer non-empty for an empty part.
    std::string out(part.size() * 3 + 4, '\0');
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    // An invalid or cut-off sequence makes the whole part fail; what was converted before it is
    // dropped.
    if (done == static_cast<std::size_t>(-1) || inLeft != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

// Valid UTF-8 with its control characters written out.
void AppendReadable(std::string& shown, std::string_view text) {
    for (const char c : text) {
        // Compared as unsigned: where char is signed, a byte such as E3 would be negative and pass
        // for a control character. Bytes from 80 up belong to longer characters and are copied as
        // they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += HexByte(byte);
        } else {
            shown += c;
        }
    }
}

void AppendPart(std::string& shown, std::string_view part) {
    // UTF-8 is tried first because it is the stricter test: many UTF-8 names would also decode as
    // CP932, to the wrong characters.
    if (IsUtf8(part)) {
        AppendReadable(shown, part);
        return;
    }
    if (const std::optional<std::string> decoded = FromCp932(part); decoded) {
        AppendReadable(shown, *decoded);
        return;
    }
    // Neither encoding fits the whole part, so valid sequences stay and each other byte is written
    // in hex: 61 FF shows as a\xff. Moving on by one byte finds a valid sequence right after a bad
    // one.
    for (std::size_t at = 0; at < part.size();) {
        const std::size_t length = Utf8SequenceAt(part, at);
        if (length == 0) {
            shown += HexByte(static_cast<unsigned char>(part[at]));
            ++at;
        } else {
            AppendReadable(shown, part.substr(at, length));
            at += length;
        }
    }
}

} // namespace

std::string ShownName(std::string_view path) {
    // Printable ASCII, as most names are, shows as it stands.
    if (std::all_of(path.begin(), path.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte <= 0x7E;
        })) {
        return std::string(path);
    }
    std::string shown;
    shown.reserve(path.size());
    // Each part chooses its encoding alone, so a CP932 folder does not spoil a UTF-8 name below
    // it. Splitting at the slash is sound for both, as neither uses its byte inside a longer
    // character.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        AppendPart(shown, path.substr(start, slash - start));
        if (slash == std::string_view::npos) {
            break;
        }
        shown += '/';
        start = slash + 1;
    }
    return shown;
}

namespace {

bool IsBlank(char c) {
    // Lines are split at the line feed, so the carriage return of a CR LF ending is left over and
    // trimmed as a blank.
    return c == ' ' || c == '\t' || c == '\r';
}

std::optional<unsigned> HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Only text is folded to lower case; prefix must be given in lower case already.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if ((a >= 'A' && a <= 'Z' ? a + 32U : a) != b) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> FileFromUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!StartsWithNoCase(uri, kScheme)) {
        return std::nullopt;
    }
    uri.remove_prefix(kScheme.size());
    const std::size_t pathStart = uri.find('/');
    if (pathStart == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = uri.substr(0, pathStart);
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) {
        return std::nullopt; // a file of another machine
    }
    const std::string_view encoded = uri.substr(pathStart);
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        const char c = encoded[at];
        const auto byte = static_cast<unsigned char>(c);
        // A bare ? or # would begin a query or fragment, and blanks and control characters have to
        // be escaped, so the whole uri is refused.
        if (c == '?' || c == '#' || byte <= 0x20 || byte == 0x7F) {
            return std::nullopt;
        }
        if (c != '%') {
            path += c;
            continue;
        }
        const auto high = at + 1 < encoded.size() ? HexValue(encoded[at + 1]) : std::nullopt;
        const auto low = at + 2 < encoded.size() ? HexValue(encoded[at + 2]) : std::nullopt;
        // Refuses a % without two hex digits after it, and %00, whose NUL would cut the path
        // short. For %41 the digits 4 and 1 give 0x41, the letter A; the loop's own step then
        // passes the last of the three characters.
        if (!high || !low || (*high == 0 && *low == 0)) {
            return std::nullopt;
        }
        path += static_cast<char>((*high << 4U) | *low);
        at += 2;
    }
    return path;
}

} // namespace

std::optional<std::string> FileFromUriList(std::string_view uriList) {
    std::optional<std::string_view> only;
    while (!uriList.empty()) {
        const std::size_t end = uriList.find('\n');
        std::string_view line = uriList.substr(0, end);
        // The last line may lack a line feed; npos + 1 would wrap to 0 and the loop would never
        // end.
        uriList.remove_prefix(end == std::string_view::npos ? uriList.size() : end + 1);
        while (!line.empty() && IsBlank(line.front())) {
            line.remove_prefix(1);
        }
        while (!line.empty() && IsBlank(line.back())) {
            line.remove_suffix(1);
        }
        // Lines starting with # are comments in a uri list and do not count as entries.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (only) {
            return std::nullopt; // more than one: not one file
        }
        only = line;
    }
    // A list without an entry gives none, just as one with several does.
    return only ? FileFromUri(*only) : std::nullopt;
}

} // namespace platform::files
