/*
 * Checks that files are read and hashed whole or refused without an exception, using real files in
 * a temporary folder. ReadWholeFile reports through a status, an error number and the file's
 * identity, and HashFileAt through an optional result whose hash may itself be absent. ReadWatch
 * tells whether a file's bytes were read, and FailingAllocations makes memory run out within its
 * scope.
 */
#include "wholefile.h"

#include "allocationfault.h"
#include "hugefiles.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using platform::files::HashFileAt;
using platform::files::ReadWholeFile;
using platform::files::WholeFile;
using testsupport::Bytes;
using testsupport::kGiB;
using testsupport::TempDir;

constexpr std::int64_t kBound = std::int64_t{64} * 1024;

const char* Name(WholeFile::Status status) {
    switch (status) {
    case WholeFile::Status::Read:
        return "Read";
    case WholeFile::Status::Missing:
        return "Missing";
    case WholeFile::Status::Unreadable:
        return "Unreadable";
    case WholeFile::Status::TooLarge:
        return "TooLarge";
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // of an enumerator that has no case.
    return "?";
}

// A file above the caller's bound is looked at, never read: its identity
// is the file's, its bytes none; at the bound it is read as ever.
TEST(WholeFile, AFileAboveTheBoundIsRefusedByItsSizeUnread) {
    TempDir dir;
    struct Case {
        const char* name;
        std::int64_t size;
        bool sparse;
        const char* status;
        int error;
    };
    const Case cases[] = {
        {"at the bound", kBound, false, "Read", 0},
        {"one byte above", kBound + 1, false, "TooLarge", EFBIG},
        {"64 GiB without data", 64 * kGiB, true, "TooLarge", EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("file");
        // The sparse case keeps no expected bytes, as a pattern of 64 GiB would have to be held in
        // memory.
        const Bytes bytes =
            c.sparse ? Bytes{} : testsupport::Pattern(static_cast<std::size_t>(c.size));
        if (c.sparse) {
            testsupport::MakeSparseFile(path, c.size);
        } else {
            testsupport::WriteBytes(path, bytes);
        }
        testsupport::ReadWatch reads(path);
        // Without a working watch, the check below that nothing was read would prove nothing.
        ASSERT_TRUE(reads.Watching());

        const WholeFile file = ReadWholeFile(path, 3, kBound);
        EXPECT_STREQ(Name(file.status), c.status);
        EXPECT_EQ(file.error, c.error);
        EXPECT_EQ(file.identity.size, c.size) << "the identity of the file looked at";
        EXPECT_GE(file.fd, 0);
        // At 65536 bytes the content is compared; at 65537 there are no bytes and size is 0,
        // though identity.size still says 65537.
        if (file.status == WholeFile::Status::Read) {
            EXPECT_EQ(Bytes(file.bytes.get(), file.bytes.get() + file.size), bytes);
            EXPECT_TRUE(reads.Read());
        } else {
            EXPECT_EQ(file.bytes, nullptr);
            EXPECT_EQ(file.size, 0u);
            EXPECT_FALSE(reads.Read()) << "refused by its size before a byte was read";
        }

        // The hash: taken up to the bound, and only where it is wanted.
        const auto hashed = HashFileAt(path, kBound);
        ASSERT_TRUE(hashed);
        EXPECT_EQ(hashed->identity, file.identity);
        EXPECT_EQ(hashed->hash.has_value(), file.status == WholeFile::Status::Read);
        if (hashed->hash) {
            EXPECT_EQ(*hashed->hash, platform::files::ContentHash(bytes.data(), bytes.size()));
        }
        // A fresh watch, because at the bound the first one has already seen the reads made above.
        testsupport::ReadWatch hashReads(path);
        const auto unwanted =
            HashFileAt(path, kBound, [](const platform::files::FileIdentity&) { return false; });
        ASSERT_TRUE(unwanted);
        EXPECT_EQ(unwanted->identity, file.identity);
        EXPECT_FALSE(unwanted->hash);
        EXPECT_FALSE(hashReads.Read()) << "a hash not wanted reads nothing";
    }
    // No result at all, unlike a file above the bound, which still gives its identity without a
    // hash.
    EXPECT_FALSE(HashFileAt(dir.File("missing"), kBound));
    EXPECT_FALSE(HashFileAt(dir.Path(), kBound)) << "a folder";
}

// No memory for a file's bytes: the read is refused as a file too large, with
// the system's reason for it, and nothing is thrown.
TEST(WholeFile, AReadThatFindsNoMemoryIsRefused) {
    TempDir dir;
    const std::string path = dir.File("file");
    testsupport::WriteBytes(path, testsupport::Pattern(std::size_t{2} << 20));
    // Declared outside the scope of the failing allocations, so that the result is checked once
    // memory can be had again.
    WholeFile file;
    {
        const testsupport::FailingAllocations failing(std::size_t{1} << 20);
        // The bound is far above the file's 2 MiB, so its size cannot cause the refusal; ENOMEM
        // below tells this case from the EFBIG of a file over the bound.
        EXPECT_NO_THROW(file = ReadWholeFile(path, 3, 64 * kGiB));
        EXPECT_GE(failing.Refused(), 1);
    }
    EXPECT_STREQ(Name(file.status), "TooLarge");
    EXPECT_EQ(file.error, ENOMEM);
    EXPECT_EQ(file.identity.size, std::int64_t{2} << 20);
    EXPECT_EQ(file.bytes, nullptr);

    // The hash's buffer finding no memory leaves the file unread, not thrown.
    std::optional<platform::files::HashedFile> hashed;
    {
        const testsupport::FailingAllocations failing(1);
        EXPECT_NO_THROW(hashed = HashFileAt(path, 64 * kGiB));
    }
    ASSERT_TRUE(hashed);
    EXPECT_FALSE(hashed->hash);
}

} // namespace
