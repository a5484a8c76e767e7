/*
 * Checks FileParts, which opens a file by name in its constructor and reads ranges of bytes at
 * given offsets. One test compares such ranges with the bytes written. The other checks that
 * failures arrive as exceptions with a fixed text and an errno value, which is 0 where the system
 * gave no reason.
 */
#include "fileparts.h"

#include "sysutils.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {

using platform::files::FileParts;
using testsupport::Bytes;
using testsupport::TempDir;

TEST(FileParts, ReadsTheBytesAtEachPosition) {
    TempDir dir;
    const Bytes bytes = testsupport::Pattern(5000, 3);
    testsupport::WriteBytes(dir.File("save"), bytes);
    const FileParts file(dir.File("save"));
    EXPECT_EQ(file.Size(), 5000);
    struct Piece {
        std::int64_t offset;
        std::size_t size;
    };
    // 4990 + 10 ends exactly at the size of 5000 and must still succeed; a piece of no bytes is
    // accepted too.
    for (const Piece piece : {Piece{0, 4}, Piece{4096, 4}, Piece{4990, 10}, Piece{17, 0}}) {
        SCOPED_TRACE(piece.offset);
        std::array<std::uint8_t, 10> read{};
        file.ReadAt(piece.offset, read.data(), piece.size);
        EXPECT_EQ(Bytes(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(piece.size)),
                  Bytes(bytes.begin() + piece.offset,
                        bytes.begin() + piece.offset + static_cast<std::ptrdiff_t>(piece.size)));
    }
}

TEST(FileParts, ARefusalCarriesTheStreamsTextAndReason) {
    TempDir dir;
    testsupport::WriteBytes(dir.File("small"), Bytes(8, 0x41));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);

    // Past the end: the stream's read error without a reason.
    const FileParts file(dir.File("small"));
    std::array<std::uint8_t, 4> read{};
    try {
        // Bytes 6 and 7 exist, but 6 + 4 passes the size of 8: the read throws and does not
        // deliver a shorter piece.
        file.ReadAt(6, read.data(), read.size());
        ADD_FAILURE() << "a read past the end";
    } catch (const platform::EReadError& failure) {
        EXPECT_EQ(failure.Message(), platform::texts::kReadError);
        EXPECT_EQ(failure.SystemError(), 0);
    }

    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    // The FIFO has no writer, so an opening that waited for one would hang the test. The name with
    // a NUL is built with its length of 6, since the literal would otherwise end after "sm"; the
    // missing errno value shows a refusal that did not come from a system call.
    const Case cases[] = {
        {"missing", dir.File("missing"), ENOENT},
        {"below a file", dir.File("small") + "/x", ENOTDIR},
        {"a folder", dir.Path(), EISDIR},
        {"a FIFO, at once", dir.File("fifo"), 0},
        {"a NUL in the name", std::string("sm\0all", 6), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const FileParts refused(c.path);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "opened";
        } catch (const platform::EFOpenError& failure) {
            EXPECT_EQ(failure.Message(),
                      platform::FormatText(platform::texts::kFOpenError, c.path));
            EXPECT_EQ(failure.SystemError(), c.error);
        }
    }
}

} // namespace
