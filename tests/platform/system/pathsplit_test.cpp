/*
 * Tests for SplitPath, which cuts a path into drive, folder, name and extension and notes
 * wildcards. A table of lead bytes tells it which bytes start a double-byte character, so that a
 * trail byte equal to a backslash is not taken for a separator. The rows of kCases go through
 * Expected to become the wanted parts and are run once with each separator. Further tests mix the
 * separators, check the limits of 260 bytes for the path and 255 for a part, and compare the
 * lead-byte tables for all 256 byte values.
 */
#include "pathsplit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// Lets a failed comparison show the parts.
namespace platform {
// GoogleTest finds this function by argument-dependent lookup, so it must stand in the namespace
// of TPathParts.
void PrintTo(const TPathParts& p, std::ostream* out) {
    *out << "{drive '" << p.drive << "' dir '" << p.directory << "' name '" << p.name << "' ext '"
         << p.extension << "' wild " << p.wildcards << " flags " << p.hasDrive << p.hasDirectory
         << p.hasName << p.hasExtension << "}";
}
} // namespace platform

namespace {

using platform::SplitPath;
using platform::TLeadBytes;
using platform::TPathParts;

// ソ in Shift-JIS: its trail byte is the byte of "\".
const std::string kSo = "\x83\x5C";
// ャ in Shift-JIS: its trail byte has the value of a lead byte.
const std::string kSmallYa = "\x83\x83";

// One path, the table to read it with and the parts it must give. The folder keeps its separators
// and the extension its dot, so in kCases the four parts strung together give the path again.
struct SplitCase {
    const char* name;
    TLeadBytes table;
    std::string path; // written with "/"; each case runs with "\" as well
    std::string drive;
    std::string directory;
    std::string fileName;
    std::string extension;
    // True for a star or question mark in the name or extension; one in a folder does not count.
    bool wildcards;
};

TPathParts Expected(const SplitCase& c) {
    TPathParts parts;
    parts.drive = c.drive;
    parts.directory = c.directory;
    parts.name = c.fileName;
    parts.extension = c.extension;
    parts.wildcards = c.wildcards;
    // The flags follow from the parts: a part is present exactly when it is not empty. "SAVE1."
    // therefore has an extension, the lone dot.
    parts.hasDrive = !c.drive.empty();
    parts.hasDirectory = !c.directory.empty();
    parts.hasName = !c.fileName.empty();
    parts.hasExtension = !c.extension.empty();
    return parts;
}

// "/" to "\" as bytes: the tables hold no "/" inside a double-byte character.
std::string Backslashed(std::string text) {
    // The way back would not work: 0x5C is also the second byte of kSo, so turning each backslash
    // into a slash would break that character.
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// UTF-8 can be split byte by byte, because all bytes of its multi-byte characters are 0x80 or
// above and cannot be a separator, colon or dot. Both tables must be defined before kCases, which
// copies them during start-up.
const TLeadBytes kUtf8 = TLeadBytes::SingleByte();
const TLeadBytes kSjis = TLeadBytes::ShiftJis();

// A colon makes a drive only as the second byte, after a byte that is no lead byte. A final
// component of exactly "." or ".." belongs to the folder; otherwise the last dot starts the
// extension, so "..." gives the name ".." and the extension ".". With the Shift-JIS table a lead
// byte takes the next byte along, whatever it is: 0x83 before a colon gives no drive, while the
// same bytes read singly do.
const SplitCase kCases[] = {
    // name                            table  path                 drive dir       name    ext wild
    {"drive folder name extension", kUtf8, "C:/GAME/SAVE1.RSM", "C:", "/GAME/", "SAVE1", ".RSM",
     false},
    {"name only", kUtf8, "SAVE1", "", "", "SAVE1", "", false},
    {"last dot starts the extension", kUtf8, "a.b.rsm", "", "", "a.b", ".rsm", false},
    {"extension only", kUtf8, ".rsm", "", "", "", ".rsm", false},
    {"folder and extension only", kUtf8, "C:/GAME/.RSM", "C:", "/GAME/", "", ".RSM", false},
    {"a lone dot is an extension", kUtf8, "SAVE1.", "", "", "SAVE1", ".", false},
    {"a dot in a folder is no extension", kUtf8, "/GA.ME/SAVE1", "", "/GA.ME/", "SAVE1", "", false},
    {"relative folders", kUtf8, "GAME/SUB/SAVE1.RSM", "", "GAME/SUB/", "SAVE1", ".RSM", false},
    {"folder only", kUtf8, "/GAME/", "", "/GAME/", "", "", false},
    {"root only", kUtf8, "/", "", "/", "", "", false},
    {"drive only", kUtf8, "C:", "C:", "", "", "", false},
    {"drive and name", kUtf8, "C:SAVE1.RSM", "C:", "", "SAVE1", ".RSM", false},
    {"colon elsewhere is a name character", kUtf8, "AB:C.RSM", "", "", "AB:C", ".RSM", false},
    {"colon first is a name character", kUtf8, ":C", "", "", ":C", "", false},
    {"colon in the final component", kUtf8, "C:/GAME/A:B", "C:", "/GAME/", "A:B", "", false},
    {"empty path", kUtf8, "", "", "", "", "", false},
    {"star in the name", kUtf8, "C:/GAME/*.RSM", "C:", "/GAME/", "*", ".RSM", true},
    {"question mark in the name", kUtf8, "SAVE?.RSM", "", "", "SAVE?", ".RSM", true},
    {"star in the extension", kUtf8, "C:/GAME/SAVE1.R*", "C:", "/GAME/", "SAVE1", ".R*", true},
    {"star in a folder only", kUtf8, "C:/G*/SAVE1.RSM", "C:", "/G*/", "SAVE1", ".RSM", false},
    {"question mark in a folder only", kUtf8, "?/", "", "?/", "", "", false},
    {"dot alone", kUtf8, ".", "", ".", "", "", false},
    {"two dots alone", kUtf8, "..", "", "..", "", "", false},
    {"dot after a folder", kUtf8, "C:/GAME/.", "C:", "/GAME/.", "", "", false},
    {"two dots after a folder", kUtf8, "C:/GAME/..", "C:", "/GAME/..", "", "", false},
    {"two dots after the drive", kUtf8, "C:..", "C:", "..", "", "", false},
    {"three dots are a name and a dot", kUtf8, "C:/...", "C:", "/", "..", ".", false},
    {"two dots then an extension", kUtf8, "../..RSM", "", "../", ".", ".RSM", false},
    {"UTF-8 names", kUtf8, "/ユーザー/セーブ.RSM", "", "/ユーザー/", "セーブ", ".RSM", false},
    {"Shift-JIS name", kSjis, "C:/DATA/" + kSo + ".RSM", "C:", "/DATA/", kSo, ".RSM", false},
    {"Shift-JIS name with a star", kSjis, "C:/DATA/*" + kSo + ".RSM", "C:", "/DATA/", "*" + kSo,
     ".RSM", true},
    {"Shift-JIS name at the end", kSjis, "C:/DATA/A" + kSo, "C:", "/DATA/", "A" + kSo, "", false},
    {"Shift-JIS folder", kSjis, kSo + "/" + kSo + kSo + "/X.RSM", "", kSo + "/" + kSo + kSo + "/",
     "X", ".RSM", false},
    {"Shift-JIS extension", kSjis, "X." + kSo, "", "", "X", "." + kSo, false},
    {"trail byte that looks like a lead byte", kSjis, kSmallYa + "/X.RSM", "", kSmallYa + "/", "X",
     ".RSM", false},
    {"the same bytes single-byte", kUtf8, "A" + kSo + "B", "", "A" + kSo, "B", "", false},
    {"a lead byte takes any next byte along", kSjis, "\x83:X.RSM", "", "", "\x83:X", ".RSM", false},
    {"the same bytes single-byte give a drive", kUtf8, "\x83:X.RSM", "\x83:", "", "X", ".RSM",
     false},
    {"lone lead byte at the end", kSjis, "A.RSM\x83", "", "", "A", ".RSM\x83", false},
};

TEST(SplitPath, SplitsIntoDriveFolderNameAndExtension) {
    for (const auto& c : kCases) {
        const TPathParts expected = Expected(c);
        for (const bool backslash : {false, true}) {
            const std::string path = backslash ? Backslashed(c.path) : c.path;
            SCOPED_TRACE(::testing::Message() << c.name << ": " << path);
            TPathParts want = expected;
            // Only the folder can hold separators, so it is the only part to convert; the parts
            // come back with the separators the path was written with.
            if (backslash) {
                want.directory = Backslashed(want.directory);
            }
            EXPECT_EQ(SplitPath(path, c.table), want);
        }
    }
}

// The split falls at the last separator of either kind, and those inside the folder stay as they
// were written.
TEST(SplitPath, BothSeparatorsMayBeMixed) {
    const TPathParts parts = SplitPath("C:\\GAME/SUB\\SAVE1.RSM", kUtf8);
    EXPECT_EQ(parts.directory, "\\GAME/SUB\\");
    EXPECT_EQ(parts.name, "SAVE1");
    const TPathParts other = SplitPath("C:/GAME\\SAVE1.RSM", kUtf8);
    EXPECT_EQ(other.directory, "/GAME\\");
    EXPECT_EQ(other.name, "SAVE1");
}

TEST(SplitPath, ReadsOnlyTheFirst260BytesAndCutsEachPartAtItsLimit) {
    // Makes the first case come out at the limit: 2 bytes of drive, 4 of folder, 250 of name and 4
    // of extension are 260.
    const std::string n250(250, 'n');
    struct Case {
        const char* name;
        TLeadBytes table;
        std::string path;
        std::string drive;
        std::string directory;
        std::string fileName;
        std::string extension;
        bool wildcards;
    };
    // The path is cut to 260 bytes first, then each part to 255. In the folder case 3 + 256 + 1
    // bytes are all read, but the folder has 258 and loses its last two letters and its closing
    // separator. The extension's 255 include the dot. In the last case 5 + 254 bytes come before
    // the double-byte character, so its lead byte is byte 260 and its trail byte is not read.
    const Case cases[] = {
        {"exactly 260 bytes", kUtf8, "C:/AB/" + n250 + ".RSM", "C:", "/AB/", n250, ".RSM", false},
        {"bytes past 260 are not read", kUtf8, "C:/AB/" + n250 + ".RSM/X*.Y", "C:", "/AB/", n250,
         ".RSM", false},
        {"a separator past 260 is not read", kUtf8, "C:/AB/" + std::string(254, 'n') + "/Z.RSM",
         "C:", "/AB/", std::string(254, 'n'), "", false},
        {"name cut at 255", kUtf8, std::string(300, 'n'), "", "", std::string(255, 'n'), "", false},
        {"extension cut at 255", kUtf8, "." + std::string(258, 'e'), "", "", "",
         "." + std::string(254, 'e'), false},
        {"folder cut at 255", kUtf8, "C:/" + std::string(256, 'd') + "/",
         "C:", "/" + std::string(254, 'd'), "", "", false},
        {"a double-byte character cut at 260 leaves a lone lead byte", kSjis,
         "/DDD/" + std::string(254, 'n') + kSo, "", "/DDD/", std::string(254, 'n') + "\x83", "",
         false},
    };
    for (const auto& c : cases) {
        for (const bool backslash : {false, true}) {
            const std::string path = backslash ? Backslashed(c.path) : c.path;
            SCOPED_TRACE(::testing::Message() << c.name << (backslash ? " with \\" : " with /"));
            // The fields are passed in the order of SplitCase, so that Expected can derive the
            // flags here too.
            TPathParts want = Expected({c.name, c.table, c.path, c.drive, c.directory, c.fileName,
                                        c.extension, c.wildcards});
            if (backslash) {
                want.directory = Backslashed(want.directory);
            }
            EXPECT_EQ(SplitPath(path, c.table), want);
        }
    }
}

TEST(LeadBytes, ShiftJisLeadsAreExactlyItsTwoRanges) {
    // The counter is wider than a byte; a std::uint8_t would wrap from 255 to 0 and the loop would
    // not end.
    for (unsigned byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        // The gap from 0xA0 to 0xDF must stay out: Shift-JIS has its single-byte katakana there,
        // and taking them for lead bytes would swallow the byte that follows.
        const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        EXPECT_EQ(kSjis.IsLeadByte(static_cast<std::uint8_t>(byte)), lead);
        EXPECT_FALSE(kUtf8.IsLeadByte(static_cast<std::uint8_t>(byte)));
    }
}

} // namespace
