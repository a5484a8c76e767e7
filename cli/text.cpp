/*
 * Carries arguments between raw bytes and QString without loss, and turns bytes into forms fit for
 * output. Utf8SequenceAt sets the pace of the forward scans: it gives the length of the valid
 * sequence at an offset, or 0 for a stray byte, which is then handled alone. ArgumentText and
 * ArgumentBytes are a pair that must agree on kEscapeBase.
 */
#include "text.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <array>

namespace cli {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// Writes code as UTF-8 at out; returns the end of what it wrote.
char* PutUtf8(char* out, char32_t code) {
    // Nothing here checks for room: the caller's buffer must have up to four bytes free at out.
    // U+3042, for example, becomes E3 81 82.
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6U));
        *out++ = static_cast<char>(0x80 | (code & 0x3FU));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12U));
        *out++ = static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
        *out++ = static_cast<char>(0x80 | (code & 0x3FU));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18U));
        *out++ = static_cast<char>(0x80 | ((code >> 12U) & 0x3FU));
        *out++ = static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
        *out++ = static_cast<char>(0x80 | (code & 0x3FU));
    }
    return out;
}

} // namespace

QString ArgumentText(std::string_view bytes) {
    // A byte order mark is a character like any other here, where
    // QString::fromUtf8 would drop one that starts the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const auto decoded = [&](std::size_t from, std::size_t to) -> QString {
        return decoder.decode(
            QByteArrayView(bytes.data() + from, static_cast<qsizetype>(to - from)));
    };
    // Each run of valid UTF-8 is decoded in one go; most names are one run.
    QString text;
    // Start of the bytes not yet appended. For "a", FF, "b", the stray FF at 1 appends "a" and
    // then U+DCFF, run becomes 2, and "b" follows after the loop.
    std::size_t run = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        if (const std::size_t length = Utf8SequenceAt(bytes, at); length != 0) {
            at += length;
            continue;
        }
        text.append(decoded(run, at));
        text.append(
            QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[at]))));
        run = ++at;
    }
    // A stray byte leaves run at 1 or more, so 0 means there was none and the whole text is one
    // run.
    if (run == 0) {
        return decoded(0, bytes.size());
    }
    text.append(decoded(run, bytes.size()));
    return text;
}

std::string ArgumentBytes(const QString& text) {
    // No unit of UTF-16 takes more than three bytes; a pair takes four.
    std::string bytes(static_cast<std::size_t>(text.size()) * 3, '\0');
    char* out = bytes.data();
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = units[i].unicode();
        // The pair test must come before the escape test, because a pair's low half can lie in the
        // escape range: D800 DC80 is U+10080 and gives F0 90 82 80, not a raw byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(units[i + 1].unicode())) {
            out = PutUtf8(out, QChar::surrogateToUcs4(unit, units[i + 1].unicode()));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            *out++ = static_cast<char>(unit - kEscapeBase);
        } else {
            out = PutUtf8(out, unit);
        }
    }
    // Cuts off the unused room: a lone "é" reserved three bytes and filled two.
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return bytes;
}

std::string WithReplacement(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            // One mark per stray byte, so two in a row give two marks and the result can outgrow
            // the reserved size.
            out += "\uFFFD";
            ++at;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string HexBytes(std::string_view bytes) {
    constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte such as E9 would be negative and index outside the digits;
        // unsigned, it gives "e9".
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4U];
        hex += kDigits[byte & 0x0FU];
    }
    return hex;
}

std::string Shortened(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t characters = 0; at < text.size() && characters < count; ++characters) {
        const std::size_t length = Utf8SequenceAt(text, at);
        at += length == 0 ? 1 : length;
    }
    // Text that ends exactly at the limit is returned whole: "abcd" stays as it is with count 4
    // and becomes "abc…" with 3. The cut falls between sequences, never inside one.
    if (at >= text.size()) {
        return std::string(text);
    }
    return std::string(text.substr(0, at)) + "…";
}

} // namespace cli
