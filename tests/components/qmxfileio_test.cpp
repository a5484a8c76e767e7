/*
 * Checks a component that holds a whole file as an image in memory, reads and writes little-endian
 * values in it, and saves it back. A load fills the image; readers and writers then work at Offset
 * plus a position, and SaveFile writes to the FileName set at that time. Loads and saves report
 * failure as false, with a text in ErrMsg and the system's reason in LastError. Links, pipes,
 * locked folders, a tiny file system and memory limits serve to show that a failed save keeps the
 * old file. Calls that might block or that change process limits run in a child.
 */
#include "qmxfileio.h"

#include "dumpimage.h"
#include "filenames.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using components::TQmxFileDump;
using testsupport::Bytes;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
using namespace std::chrono_literals;

// Belongs to a save whose bytes cannot be written, as on a full file system; a target that cannot
// be created gets the text of CannotCreate instead.
const std::string kWriteError = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ";
const std::string kMemoryError = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";
// A message names a file as a person reads it (a NUL byte as "\x00").
std::string CannotOpen(const std::string& name) {
    return "ﾌｧｲﾙ " + platform::files::ShownName(name) + " は開けません";
}
std::string CannotCreate(const std::string& name) {
    return "ﾌｧｲﾙ " + platform::files::ShownName(name) + " を作成できません";
}

using LongReader = std::int32_t (TQmxFileDump::*)(std::int32_t);
using ShortReader = std::uint16_t (TQmxFileDump::*)(std::int32_t);
using ByteReader = std::uint8_t (TQmxFileDump::*)(std::int32_t);
using Writer = void (TQmxFileDump::*)(std::int32_t, std::int32_t);

// Forms of the same width must agree, so each table of member pointers is run through one set of
// expectations.
const LongReader kLongReaders[] = {&TQmxFileDump::ReadLong, &TQmxFileDump::ReadLongInt,
                                   &TQmxFileDump::ReadInteger, &TQmxFileDump::ReadInt32};
const ShortReader kShortReaders[] = {&TQmxFileDump::ReadShort, &TQmxFileDump::ReadWord};
const ByteReader kByteReaders[] = {&TQmxFileDump::ReadByte, &TQmxFileDump::ReadUInt8};

struct WriterForm {
    const char* name;
    Writer writer;
    int width;
};
const WriterForm kWriters[] = {
    {"WriteLong", &TQmxFileDump::WriteLong, 4},
    {"WriteLongInt", &TQmxFileDump::WriteLongInt, 4},
    {"WriteInteger", &TQmxFileDump::WriteInteger, 4},
    {"WriteInt32", &TQmxFileDump::WriteInt32, 4},
    {"WriteShort", &TQmxFileDump::WriteShort, 2},
    {"WriteWord", &TQmxFileDump::WriteWord, 2},
    {"WriteByte", &TQmxFileDump::WriteByte, 1},
    {"WriteUInt8", &TQmxFileDump::WriteUInt8, 1},
};

class FileDumpTest : public ::testing::Test {
protected:
    // Loads bytes through a real file, as the editor does.
    void Load(const Bytes& bytes) {
        WriteBytes(dir.File("fixture.bin"), bytes);
        // The name stays set after the load, so a test that calls SaveFile without another
        // SetFileName writes to fixture.bin.
        dump.SetFileName(dir.File("fixture.bin"));
        ASSERT_TRUE(dump.LoadFile()) << dump.ErrMsg();
    }

    TempDir dir;
    TQmxFileDump dump{nullptr};
};

TEST_F(FileDumpTest, StartsEmptyWithDefaults) {
    EXPECT_EQ(dump.FileName(), "");
    EXPECT_EQ(dump.Offset(), 0);
    EXPECT_EQ(dump.ErrMsg(), "");
    EXPECT_EQ(dump.GetImageSize(), 0);
    EXPECT_EQ(dump.ReadLong(0), 0);
}

TEST_F(FileDumpTest, ReadersAreLittleEndianInEveryForm) {
    struct Case {
        Bytes bytes;
        std::int32_t asLong;
        std::uint16_t asShort;
        std::uint8_t asByte;
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x00}, 1, 1, 1},
        {{0x00, 0x01, 0x00, 0x00}, 256, 256, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1, 0xFFFF, 0xFF},
        {{0xFF, 0xE0, 0xF5, 0x05}, 99999999, 0xE0FF, 0xFF},
        {{0x00, 0xE1, 0xF5, 0x05}, 100000000, 0xE100, 0x00},
        {{0x00, 0x00, 0x00, 0x80}, INT32_MIN, 0, 0},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678, 0x5678, 0x78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        // The value sits at bytes 2 to 5 between marker bytes, so a reader that ignored Offset
        // would pick up 0xAA and 0xBB. For example, FF E0 F5 05 gives 0x05F5E0FF = 99999999 as
        // four bytes, 0xE0FF as two and 0xFF as one.
        Bytes file = {0xAA, 0xBB};
        file.insert(file.end(), c.bytes.begin(), c.bytes.end());
        file.push_back(0xCC);
        Load(file);
        dump.SetOffset(2);
        for (const auto reader : kLongReaders) {
            EXPECT_EQ((dump.*reader)(0), c.asLong);
        }
        for (const auto reader : kShortReaders) {
            EXPECT_EQ((dump.*reader)(0), c.asShort);
        }
        for (const auto reader : kByteReaders) {
            EXPECT_EQ((dump.*reader)(0), c.asByte);
        }
    }
}

TEST_F(FileDumpTest, WritersStoreExactlyTheirLowOrderBytes) {
    for (const auto& form : kWriters) {
        SCOPED_TRACE(form.name);
        Load(Bytes(8, 0x11));
        dump.SetOffset(1);
        (dump.*form.writer)(0x0403012C, 1); // low byte 0x2C = 300 & 0xFF = 44
        // Indexed by width minus one; no writer stores three bytes, so the third row is an empty
        // filler. Offset 1 and position 1 put 0x0403012C at byte 2 in the order 2C 01 03 04, and
        // the 0x11 bytes around what is stored must survive.
        const Bytes all[] = {
            {0x11, 0x11, 0x2C, 0x11, 0x11, 0x11, 0x11, 0x11},
            {0x11, 0x11, 0x2C, 0x01, 0x11, 0x11, 0x11, 0x11},
            {},
            {0x11, 0x11, 0x2C, 0x01, 0x03, 0x04, 0x11, 0x11},
        };
        EXPECT_EQ(ImageOf(dump, dir), all[form.width - 1]);
    }
    Load(Bytes(3, 0x11));
    dump.SetOffset(0);
    dump.WriteByte(300, 1);
    EXPECT_EQ(ImageOf(dump, dir), (Bytes{0x11, 44, 0x11}));
}

TEST_F(FileDumpTest, WriteThenReadGivesTheValueBack) {
    Load(Bytes(16, 0));
    for (const std::int32_t value : {0, 1, -1, 99999999, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(value);
        // The long covers bytes 5 to 8 and the short bytes 9 and 10, so neither disturbs the other
        // and the 16-byte image does not grow. ReadShort returns an unsigned value: -1 comes back
        // as 65535.
        dump.WriteLong(value, 5);
        EXPECT_EQ(dump.ReadLong(5), value);
        dump.WriteShort(value, 9);
        EXPECT_EQ(dump.ReadShort(9), static_cast<std::uint16_t>(value));
    }
    EXPECT_EQ(dump.GetImageSize(), 16);
}

TEST_F(FileDumpTest, PositionsAtAndBeyondTheEnd) {
    Load({1, 2, 3, 4, 5, 6, 7, 8});
    // Offset becomes 4. ReadLong(2) then starts at byte 6, where only 07 and 08 are left; the
    // missing high bytes count as zero, which gives 0x0807.
    dump.SetOffset(dump.GetImageSize() - 4);
    EXPECT_EQ(dump.ReadLong(0), 0x08070605);
    EXPECT_EQ(dump.ReadLong(2), 0x0807) << "past the end only the bytes before it count";
    EXPECT_EQ(dump.ReadLong(4), 0);

    dump.WriteLong(0x0C0B0A09, 4);
    EXPECT_EQ(dump.GetImageSize(), 12);
    // Position 4 + 10 = 14 lies past the 12 bytes held, so the image grows to 15 and the gap at 12
    // and 13 is filled with zeros, as the saved file shows.
    dump.WriteByte(0x77, 10);
    EXPECT_EQ(dump.GetImageSize(), 15) << "grows to end exactly at the last byte";
    ASSERT_TRUE(dump.SaveFile());
    EXPECT_EQ(ReadBytes(dump.FileName()),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0, 0, 0x77}));
}

// The version moves on exactly when the image may hold other bytes: a write
// of the bytes already there keeps it, so that the window need not hash the
// image to know nothing changed.
TEST_F(FileDumpTest, TheImageVersionMovesOnWhenTheBytesMayDiffer) {
    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;
    };
    Load({1, 2, 3, 4, 5, 6, 7, 8});
    // The steps run in order on one image. The third changes only byte 4, from 05 to 99, and the
    // fourth repeats it and so changes nothing. Zeros written past the end still move the version,
    // because the size grows from 8 to 10. A write below zero and a failed load move it too,
    // although the image stays, so a new version does not prove that the bytes differ.
    const Step steps[] = {
        {"the same four bytes", [this] { dump.WriteLong(0x04030201, 0); }, false},
        {"the same low byte", [this] { dump.WriteByte(0x105, 4); }, false},
        {"one byte more of four", [this] { dump.WriteLong(0x08070699, 4); }, true},
        {"the bytes written before", [this] { dump.WriteLong(0x08070699, 4); }, false},
        {"past the end", [this] { dump.WriteShort(0, 8); }, true},
        {"the bytes past the end written again", [this] { dump.WriteShort(0, 8); }, false},
        {"below zero", [this] { dump.WriteByte(1, -1); }, true},
        {"a load of the same file", [this] { ASSERT_TRUE(dump.LoadFile()); }, true},
        {"a load of the same bytes",
         [this] {
             const Bytes same = ImageOf(dump, dir);
             ASSERT_TRUE(dump.LoadImage(same.data(), same.size()));
         },
         true},
        {"a load that fails",
         [this] {
             dump.SetFileName(dir.File("missing"));
             EXPECT_FALSE(dump.LoadFile());
         },
         true},
    };
    for (const auto& step : steps) {
        const std::uint64_t before = dump.ImageVersion();
        step.act();
        EXPECT_EQ(dump.ImageVersion() != before, step.moves) << step.what;
    }
}

TEST_F(FileDumpTest, PositionIsOffsetPlusPosIn32BitTwosComplement) {
    Load({0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    struct Case {
        std::int32_t offset;
        std::int32_t pos;
        std::int32_t expected;
    };
    // Sums wrap at 32 bits: INT32_MIN + INT32_MIN gives 0, and INT32_MAX + (-INT32_MAX + 1) gives
    // 1, where the bytes 20 30 40 50 read as 0x50403020. A negative sum makes the whole read 0,
    // even when part of the value would lie inside the image.
    const Case cases[] = {
        {10, -10, 0x40302010},
        {0, 2, 0x60504030},
        {-2, 0, 0}, // below zero: nothing, though two bytes lie inside
        {-1, 1, 0x40302010},
        {INT32_MAX, 1, 0},                  // wraps to INT32_MIN
        {INT32_MIN, INT32_MIN, 0x40302010}, // wraps to 0
        {INT32_MAX, INT32_MAX, 0},          // wraps to -2
        {INT32_MAX, -INT32_MAX + 1, 0x50403020},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.pos);
        dump.SetOffset(c.offset);
        EXPECT_EQ(dump.ReadLong(c.pos), c.expected);
    }
}

TEST_F(FileDumpTest, WritesBelowZeroChangeNothingAndReportNothing) {
    const Bytes original = {1, 2, 3, 4};
    Load(original);
    dump.SetErrMsg("earlier");
    // The sums are -1, -4, -1 and INT32_MIN. A four-byte write at -1 would reach bytes 0 to 2, yet
    // it is dropped whole instead of being clipped.
    for (const auto& [offset, pos] : {std::pair{0, -1}, {-4, 0}, {-3, 2}, {INT32_MAX, 1}}) {
        dump.SetOffset(offset);
        dump.WriteLong(-1, pos);
        dump.WriteByte(-1, pos);
    }
    EXPECT_EQ(dump.ErrMsg(), "earlier");
    EXPECT_EQ(ImageOf(dump, dir), original);
}

TEST_F(FileDumpTest, SaveAndLoadKeepEveryOtherByteAndTheLength) {
    // The image is larger than 65536 bytes so that the write lands where a 16-bit position would
    // wrap round to 0.
    const Bytes original = testsupport::Pattern(70000, 3);
    Load(original);
    dump.SetOffset(65536);
    dump.WriteLong(99999999, 0);
    ASSERT_TRUE(dump.SaveFile()) << dump.ErrMsg();

    TQmxFileDump again(nullptr);
    again.SetFileName(dump.FileName());
    ASSERT_TRUE(again.LoadFile()) << again.ErrMsg();
    again.SetOffset(65536);
    EXPECT_EQ(again.ReadLong(0), 99999999);

    Bytes expected = original;
    const Bytes value = {0xFF, 0xE0, 0xF5, 0x05};
    std::copy(value.begin(), value.end(), expected.begin() + 65536);
    EXPECT_EQ(ReadBytes(dump.FileName()), expected);
}

TEST_F(FileDumpTest, FailedLoadsKeepTheImageAndNameTheFileAsSet) {
    const Bytes original = {9, 8, 7, 6, 5};
    Load(original);
    struct Case {
        const char* name;
        std::string fileName;
        int error; // the system's reason; a device has none
    };
    // The name is used exactly as set. Blanks are not trimmed, unlike in the backup component, and
    // the leading one makes the path relative, hence ENOENT. A percent sign must reach the message
    // unchanged instead of acting as a format directive. Devices are refused for what they are,
    // since reading /dev/zero would never end.
    const Case cases[] = {
        {"empty name", "", ENOENT},
        {"missing file", dir.File("missing.rsm"), ENOENT},
        {"name with blanks kept as set", " " + dir.File("fixture.bin") + " ", ENOENT},
        {"name with a percent sign", dir.File("%s%d.rsm"), ENOENT},
        {"below a file", dir.File("fixture.bin") + "/x", ENOTDIR},
        {"folder", dir.Path(), EISDIR},
        {"device without end", "/dev/zero", 0},
        {"device", "/dev/null", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dump.SetFileName(c.fileName);
        EXPECT_FALSE(dump.LoadFile());
        EXPECT_EQ(dump.ErrMsg(), CannotOpen(c.fileName));
        EXPECT_EQ(dump.LastError(), c.error);
        EXPECT_EQ(ImageOf(dump, dir), original);
    }
    // The kept image can still be written elsewhere.
    dump.SetFileName(dir.File("elsewhere.rsm"));
    ASSERT_TRUE(dump.SaveFile());
    EXPECT_EQ(ReadBytes(dir.File("elsewhere.rsm")), original);
}

TEST_F(FileDumpTest, LoadOfAFifoFailsAtOnce) {
    const std::string fifo = dir.File("pipe.rsm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The child
    // process and its 10-second limit turn such a hang into a reported failure.
    const auto outcome = testsupport::RunInChild(
        [&] {
            TQmxFileDump child(nullptr);
            child.SetFileName(fifo);
            if (child.LoadFile()) {
                return 1;
            }
            return child.ErrMsg() == CannotOpen(fifo) ? 0 : 2;
        },
        10s);
    EXPECT_FALSE(outcome.timedOut) << "LoadFile blocked on the FIFO";
    EXPECT_EQ(outcome.exitCode, 0) << "1: loaded, 2: wrong text";
}

TEST_F(FileDumpTest, LoadOfAFileTooLargeForTheImageFailsWithTheMemoryText) {
    const Bytes original = {1, 2, 3};
    Load(original);
    const std::string huge = dir.File("huge.rsm");
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // 2^31 bytes is one more than INT32_MAX, the largest size that GetImageSize can return, so
        // no image can stand for this file.
        const bool sized = ::ftruncate(fd, off_t{1} << 31) == 0; // sparse: takes no space
        ::close(fd);
        if (!sized) {
            GTEST_SKIP() << "this file system cannot hold a sparse 2 GiB file";
        }
    }
    dump.SetFileName(huge);
    EXPECT_FALSE(dump.LoadFile());
    EXPECT_EQ(dump.ErrMsg(), kMemoryError);
    EXPECT_EQ(ImageOf(dump, dir), original);
}

// A success clears neither ErrMsg nor LastError, so a caller must judge by the returned bool and
// read the text only after false.
TEST_F(FileDumpTest, ErrMsgHoldsTheLastFailureNotTheLastOutcome) {
    Load({1});
    dump.SetFileName(dir.File("missing"));
    EXPECT_FALSE(dump.LoadFile());
    dump.SetFileName(dir.File("fixture.bin"));
    EXPECT_TRUE(dump.LoadFile());
    EXPECT_TRUE(dump.SaveFile());
    EXPECT_EQ(dump.ErrMsg(), CannotOpen(dir.File("missing")));
    EXPECT_EQ(dump.LastError(), ENOENT) << "kept with the text";
}

// Bytes read already make the image a load of their file would: every byte,
// the length, reads from the start; the name stays as set.
TEST_F(FileDumpTest, LoadImageHoldsExactlyTheBytesGiven) {
    Load(testsupport::Pattern(90000, 1));
    const std::string name = dump.FileName();
    // The sizes shrink from the 90000 bytes loaded first, so bytes left over from a longer image
    // would show in the comparison. Size 0 must give an empty image, not a failure.
    for (const std::size_t size : {std::size_t{70000}, std::size_t{5}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        const Bytes bytes = testsupport::Pattern(size, 2);
        ASSERT_TRUE(dump.LoadImage(bytes.data(), bytes.size())) << dump.ErrMsg();
        EXPECT_EQ(dump.GetImageSize(), static_cast<std::int32_t>(size));
        EXPECT_EQ(ImageOf(dump, dir), bytes);
        EXPECT_EQ(dump.FileName(), name);
        if (size >= 4) {
            dump.SetOffset(0);
            EXPECT_EQ(dump.ReadLong(0), static_cast<std::int32_t>(bytes[0] | bytes[1] << 8 |
                                                                  bytes[2] << 16 | bytes[3] << 24));
        }
    }

    // More than the image can hold fails as such a file's load does, and the
    // bytes are never touched.
    const std::uint8_t one = 0;
    EXPECT_FALSE(dump.LoadImage(&one, std::size_t{INT32_MAX} + 1));
    EXPECT_EQ(dump.ErrMsg(), kMemoryError);
    EXPECT_EQ(dump.GetImageSize(), 0);
}

// A replacement holds exactly the bytes given, as a load of them does, and
// moves the version; one it refuses leaves the image as it was.
TEST_F(FileDumpTest, ReplaceImageHoldsTheBytesGivenOrKeepsTheImage) {
    Load(testsupport::Pattern(90000, 1));
    const std::string name = dump.FileName();
    // 120000 makes the image grow past the 90000 bytes loaded, and the later sizes shrink it until
    // it is empty.
    for (const std::size_t size :
         {std::size_t{120000}, std::size_t{70000}, std::size_t{5}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        const Bytes bytes = testsupport::Pattern(size, 3);
        const std::uint64_t version = dump.ImageVersion();
        ASSERT_TRUE(dump.ReplaceImage(bytes.data(), bytes.size())) << dump.ErrMsg();
        EXPECT_NE(dump.ImageVersion(), version);
        EXPECT_EQ(dump.GetImageSize(), static_cast<std::int32_t>(size));
        EXPECT_EQ(ImageOf(dump, dir), bytes);
        EXPECT_EQ(dump.FileName(), name);
    }

    const Bytes kept = {9, 8, 7};
    ASSERT_TRUE(dump.ReplaceImage(kept.data(), kept.size()));
    const std::uint64_t version = dump.ImageVersion();
    const std::uint8_t one = 0;
    // Only one byte stands behind the pointer, so the size must be refused before anything is
    // copied.
    EXPECT_FALSE(dump.ReplaceImage(&one, std::size_t{INT32_MAX} + 1));
    EXPECT_EQ(dump.ErrMsg(), kMemoryError);
    EXPECT_EQ(ImageOf(dump, dir), kept) << "unlike a load, the image stays";
    EXPECT_EQ(dump.ImageVersion(), version);
}

TEST_F(FileDumpTest, EmptyFilesAndEmptyImages) {
    WriteBytes(dir.File("empty.rsm"), {});
    dump.SetFileName(dir.File("empty.rsm"));
    ASSERT_TRUE(dump.LoadFile()) << dump.ErrMsg();
    EXPECT_EQ(dump.GetImageSize(), 0);

    // Saving an empty image creates an empty file or empties an existing one.
    TQmxFileDump fresh(nullptr);
    // This component has never loaded anything. An image without bytes is still valid to save, so
    // saving over full.rsm cuts its three bytes to none.
    fresh.SetFileName(dir.File("new.rsm"));
    ASSERT_TRUE(fresh.SaveFile()) << fresh.ErrMsg();
    EXPECT_EQ(std::filesystem::file_size(dir.File("new.rsm")), 0u);
    WriteBytes(dir.File("full.rsm"), {1, 2, 3});
    fresh.SetFileName(dir.File("full.rsm"));
    ASSERT_TRUE(fresh.SaveFile()) << fresh.ErrMsg();
    EXPECT_EQ(std::filesystem::file_size(dir.File("full.rsm")), 0u);
}

TEST_F(FileDumpTest, SaveKeepsPermissionBitsAndCreatesWithTheUsualOnes) {
    Load({1, 2, 3});
    const std::string target = dir.File("save.rsm");
    WriteBytes(target, {7});
    // A new file would not get 0604 under a usual umask, so finding it after the save shows that
    // the old file's bits were kept.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    dump.SetFileName(target);
    ASSERT_TRUE(dump.SaveFile()) << dump.ErrMsg();
    EXPECT_EQ(testsupport::FileMode(target), 0604u);
    EXPECT_EQ(ReadBytes(target), (Bytes{1, 2, 3}));

    // umask can only be read by setting it, so the old mask is put back at once. With a mask of
    // 022 the created file gets 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    dump.SetFileName(dir.File("created.rsm"));
    ASSERT_TRUE(dump.SaveFile()) << dump.ErrMsg();
    EXPECT_EQ(testsupport::FileMode(dir.File("created.rsm")), 0666u & ~mask);
}

TEST_F(FileDumpTest, SaveThroughASymbolicLinkWritesItsTargetAndKeepsTheLink) {
    Load({4, 5, 6});
    std::filesystem::create_directory(dir.File("real"));
    const std::string target = dir.File("real/save.rsm");
    WriteBytes(target, {1});
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = dir.File("link.rsm");
    std::filesystem::create_symlink(target, link);

    // A rename onto the link's own name would replace the link with a plain file, so the save has
    // to work on the path that the link points to.
    dump.SetFileName(link);
    ASSERT_TRUE(dump.SaveFile()) << dump.ErrMsg();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_EQ(ReadBytes(target), (Bytes{4, 5, 6}));
    EXPECT_EQ(testsupport::FileMode(target), 0640u);
}

// Save failures: each must leave what is on disk exactly as it was.
class FailedSaveTest : public FileDumpTest {
protected:
    // Takes the target's bytes before the save, or none if it does not exist, and compares them
    // afterwards. The image must keep its size too, so that it can still be saved elsewhere.
    // exists gets an error_code because the form without it throws when a name is too long to look
    // up.
    void ExpectSaveFails(const std::string& target, const std::string& text) {
        std::error_code error; // a name too long to look at is not there
        const Bytes before = std::filesystem::exists(target, error) ? ReadBytes(target) : Bytes{};
        const std::int32_t size = dump.GetImageSize();
        dump.SetFileName(target);
        EXPECT_FALSE(dump.SaveFile());
        EXPECT_EQ(dump.ErrMsg(), text);
        if (std::filesystem::exists(target, error)) {
            EXPECT_EQ(ReadBytes(target), before) << "the old file changed";
        }
        EXPECT_EQ(dump.GetImageSize(), size);
    }

    void SetUp() override { Load(testsupport::Pattern(4096, 9)); }
};

TEST_F(FailedSaveTest, IntoAFolderThatDoesNotExist) {
    const std::string target = dir.File("no-such-folder/save.rsm");
    ExpectSaveFails(target, CannotCreate(target));
    EXPECT_EQ(dump.LastError(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir.File("no-such-folder")));
}

TEST_F(FailedSaveTest, ANameThatCannotBeCreatedAtAll) {
    const std::size_t entries = testsupport::EntryCount(dir.Path());
    // The names are an empty one, one of 256 bytes where Linux file systems commonly allow 255,
    // and one with a NUL byte. Passed on as a C string, the last would end at the NUL and write
    // SAVE1.RSM; the entry count rules that out.
    for (const std::string& target :
         {std::string(), dir.File(std::string(256, 'n')), dir.File("SAVE1.RSM") + '\0' + "x"}) {
        SCOPED_TRACE(target.size());
        ExpectSaveFails(target, CannotCreate(target));
    }
    EXPECT_EQ(testsupport::EntryCount(dir.Path()), entries) << "nothing was written";
}

TEST_F(FileDumpTest, ANameOf255BytesIsReplacedLikeAnyOther) {
    // 251 + 4 = 255 bytes, the usual limit for one name. A temporary name made by adding a suffix
    // to it would be too long, so the save must not depend on one.
    const std::string target = dir.File(std::string(251, 'n') + ".RSM");
    WriteBytes(target, {1, 2, 3});
    Load({4, 5, 6, 7});
    dump.SetFileName(target);
    ASSERT_TRUE(dump.SaveFile()) << dump.ErrMsg();
    EXPECT_EQ(ReadBytes(target), (Bytes{4, 5, 6, 7}));
    EXPECT_EQ(testsupport::EntryCount(dir.Path()), 2u) << "the fixture and the save only";
}

TEST_F(FailedSaveTest, OverSomethingThatIsNoRegularFile) {
    const std::string fifo = dir.File("pipe.rsm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("folder.rsm"));
    for (const std::string& target : {fifo, dir.File("folder.rsm")}) {
        SCOPED_TRACE(target);
        // Opening a FIFO for writing normally waits for a reader, hence the child with a time
        // limit. Its image is empty, which alone is no reason to fail, so the refusal comes from
        // the target.
        const auto outcome = testsupport::RunInChild(
            [&] {
                TQmxFileDump child(nullptr);
                child.SetFileName(target);
                return !child.SaveFile() && child.ErrMsg() == CannotCreate(target) ? 0 : 1;
            },
            10s);
        EXPECT_FALSE(outcome.timedOut) << "SaveFile blocked";
        EXPECT_EQ(outcome.exitCode, 0);
    }
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.rsm")));
}

TEST_F(FailedSaveTest, ANameQtCannotSpellNamesNoOtherFile) {
    // 0xFF is no UTF-8: Qt would turn it into U+FFFD and write "S\xEF\xBF\xBD.RSM".
    // The name goes to the system as its bytes stand, so exactly it is written.
    const std::string target = dir.File("S\xFF.RSM");
    const std::size_t entries = testsupport::EntryCount(dir.Path());
    dump.SetFileName(target);
    ASSERT_TRUE(dump.SaveFile()) << dump.ErrMsg();
    EXPECT_EQ(ReadBytes(target), testsupport::Pattern(4096, 9));
    EXPECT_EQ(testsupport::EntryCount(dir.Path()), entries + 1)
        << "no file of another name was written";
    EXPECT_FALSE(std::filesystem::exists(dir.File("S\xEF\xBF\xBD.RSM")));
}

TEST_F(FailedSaveTest, OverAFileWhoseFolderForbidsWriting) {
    const std::string folder = dir.File("locked");
    const std::string target = folder + "/save.rsm";
    std::filesystem::create_directory(folder);
    const Bytes before = testsupport::Pattern(100, 1);
    WriteBytes(target, before);
    // The file itself may be written: only writing in place could change it.
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    // Without write permission on the folder, no new file can be made beside the target, though
    // the target itself is open to all. The enclosing folder gets 0755 so that the unprivileged
    // user can reach this one.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);

    // Root passes permission bits, so the save runs as an unprivileged user.
    const auto outcome = testsupport::RunUnprivileged(
        [&] {
            dump.SetFileName(target);
            if (dump.SaveFile()) {
                return 1;
            }
            return dump.ErrMsg() == CannotCreate(target) ? 0 : 2;
        },
        20s, 3);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0) << "1: saved, 2: wrong text, 3: could not drop privileges";
    EXPECT_EQ(ReadBytes(target), before);
    EXPECT_EQ(testsupport::EntryCount(folder), 1u) << "something was left in the folder";
}

// A rename needs no right to write the file it replaces, so the right is
// asked for first: a file the user may not write, another's or one's own,
// stays byte for byte the same file; one the user may write is replaced, and
// a name with no file yet is made.
TEST_F(FailedSaveTest, OverAFileTheUserMayNotWrite) {
    if (!testsupport::RunningAsRoot()) {
        GTEST_SKIP() << "needs root to make a file another user's and drop to that user";
    }
    struct Case {
        const char* name;
        bool exists;
        uid_t owner;
        mode_t mode;
        bool saved;
    };
    // The save runs as user 65534, so owner 0 makes the file another user's. Mode 0644 then
    // refuses the write through the bits for others, while 0444 refuses even the owner. The last
    // case makes no file, so its owner and mode go unused.
    const Case cases[] = {
        {"another user's, read-only", true, 0, 0444, false},
        {"another user's, writable by the owner only", true, 0, 0644, false},
        {"one's own, read-only", true, 65534, 0444, false},
        {"one's own, writable", true, 65534, 0644, true},
        {"not there yet", false, 65534, 0644, true},
    };
    const Bytes before = testsupport::Pattern(100, 1);
    const Bytes image = testsupport::Pattern(4096, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This folder is handed to the unprivileged user, so creating and renaming inside it is
        // allowed and the file's own permissions decide the outcome.
        TempDir folder;
        ASSERT_EQ(::chown(folder.Path().c_str(), 65534, 65534), 0);
        const std::string target = folder.File("SAVE1.RSM");
        struct stat old {};
        if (c.exists) {
            WriteBytes(target, before);
            ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            ASSERT_EQ(::stat(target.c_str(), &old), 0);
        }
        const auto outcome = testsupport::RunUnprivileged(
            [&] {
                dump.SetFileName(target);
                if (dump.SaveFile() != c.saved) {
                    return 1;
                }
                // A refusal must also carry EACCES, which shows that a missing right was the
                // reason and not some other failure.
                return c.saved ||
                               (dump.ErrMsg() == CannotCreate(target) && dump.LastError() == EACCES)
                           ? 0
                           : 2;
            },
            20s, 3);
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.exitCode, 0)
            << "1: saved or not against the case, 2: another text or reason, "
               "3: could not drop privileges";
        EXPECT_EQ(ReadBytes(target), c.saved ? image : before);
        if (!c.saved) {
            // An equal inode number says more than equal bytes: a replacement by rename would
            // bring another inode even with the same contents.
            struct stat now {};
            ASSERT_EQ(::stat(target.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced";
            EXPECT_EQ(now.st_uid, old.st_uid);
            EXPECT_EQ(now.st_mode, old.st_mode);
        }
        EXPECT_EQ(testsupport::EntryCount(folder.Path()), 1u) << "something was left beside it";
    }
}

TEST_F(FailedSaveTest, IntoAFullFileSystem) {
    const std::string mountPoint = dir.File("tiny");
    std::filesystem::create_directory(mountPoint);
    const testsupport::TinyTmpfs tmpfs(mountPoint, std::size_t{64} * 1024);
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << tmpfs.Error();
    }

    const std::string target = mountPoint + "/save.rsm";
    WriteBytes(target, testsupport::Pattern(std::size_t{40} * 1024, 5));
    // 40 KiB plus 48 KiB exceeds the 64 KiB available, though either fits alone. Load writes its
    // fixture to dir, outside the tiny file system, and so takes no room there.
    Load(testsupport::Pattern(std::size_t{48} * 1024, 6)); // old and new cannot both fit
    // A new file can still be created here, so the failure comes while the bytes are written and
    // gives the write text, not that of CannotCreate.
    ExpectSaveFails(target, kWriteError);
    EXPECT_EQ(ReadBytes(target), testsupport::Pattern(std::size_t{40} * 1024, 5));
    EXPECT_EQ(testsupport::EntryCount(mountPoint), 1u) << "the unfinished copy was left behind";
}

#if !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a huge address range for itself, which an address limit would break,
// so builds with it leave out this test and the next. The limit is set in a child because it would
// otherwise bind the tests that follow.
TEST_F(FileDumpTest, AWriteWhoseGrowthFailsLeavesTheImageAsItWas) {
    const Bytes original = {1, 2, 3, 4};
    Load(original);
    const auto outcome = testsupport::RunInChild(
        [&] {
            // Room for the process as it is, none for a 1 GiB image.
            long pages = 0;
            // The first field of statm is the total virtual size in pages, the same quantity that
            // RLIMIT_AS limits.
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) {
                    pages = 0;
                }
                std::fclose(statm);
            }
            if (pages <= 0) {
                return 3;
            }
            // The limit is the current size plus 256 MiB. The write below needs an image of 2^30 +
            // 4 bytes, far more than that, while small allocations such as the error text still
            // succeed.
            const rlim_t room =
                static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                (256ul << 20);
            const rlimit limit{room, room};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                return 3;
            }
            dump.SetOffset(1 << 30);
            // WriteLong returns nothing, so the text in ErrMsg is the only sign that the growth
            // failed.
            dump.WriteLong(-1, 0);
            if (dump.ErrMsg() != kMemoryError) {
                return 1;
            }
            dump.SetOffset(0);
            return dump.GetImageSize() == 4 && dump.ReadLong(0) == 0x04030201 ? 0 : 2;
        },
        20s);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0) << "1: no memory text, 2: image changed, 3: no limit";
}

// No memory for the bytes that are to replace the image: the image stays.
TEST_F(FileDumpTest, AReplacementWithoutMemoryLeavesTheImageAsItWas) {
    const Bytes original = {1, 2, 3, 4};
    Load(original);
    const std::uint64_t version = dump.ImageVersion();
    constexpr std::size_t kHuge = std::size_t{1} << 30;
    const auto outcome = testsupport::RunInChild(
        [&] {
            // 1 GiB to copy from, never touched; then room for the process as
            // it is, none for a copy of it.
            void* source = ::mmap(nullptr, kHuge, PROT_READ,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (source == MAP_FAILED) {
                return 3;
            }
            // The size is read after the source is mapped, so its 1 GiB is already part of the
            // current size and the limit leaves 256 MiB on top. With the limit set first, the
            // source itself could not be mapped and the test would end with 3.
            long pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) {
                    pages = 0;
                }
                std::fclose(statm);
            }
            if (pages <= 0) {
                return 3;
            }
            const rlim_t room =
                static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                (256ul << 20);
            const rlimit limit{room, room};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                return 3;
            }
            // 2^30 bytes is below INT32_MAX, so the size alone is no reason to refuse; the failure
            // has to come from the memory for the copy.
            if (dump.ReplaceImage(source, kHuge) || dump.ErrMsg() != kMemoryError) {
                return 1;
            }
            dump.SetOffset(0);
            // The version must stay as well, since a new number would announce a change that did
            // not happen.
            return dump.GetImageSize() == 4 && dump.ReadLong(0) == 0x04030201 &&
                           dump.ImageVersion() == version
                       ? 0
                       : 2;
        },
        20s);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0)
        << "1: replaced or no memory text, 2: image changed, 3: no limit";
}
#endif

} // namespace
