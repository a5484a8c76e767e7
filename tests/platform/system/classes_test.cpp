/*
 * Checks how TComponent tears down what it owns and how TMemoryStream treats positions inside,
 * past and outside its contents. Each Probe appends its number to a vector shared by its test, so
 * the order of destruction can be compared as a list. The stream tests Seek first, then Read or
 * Write, and compare the count, the position and the bytes.
 */
#include "classes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

using platform::TComponent;
using platform::TMemoryStream;

class Probe : public TComponent {
public:
    // The log is held by reference, so the vector must outlive the Probe; the tests declare it
    // before the owner for that reason.
    Probe(TComponent* owner, std::vector<int>& log, int id)
        : TComponent(owner), log_(log), id_(id) {}
    ~Probe() override { log_.push_back(id_); }

private:
    std::vector<int>& log_;
    int id_;
};

// A component's own destructor body runs before the base destroys what it owns.
TEST(TComponent, OwnerDestroysWhatItOwnsLastFirst) {
    std::vector<int> destroyed;
    auto* owner = new Probe(nullptr, destroyed, 0);
    new Probe(owner, destroyed, 1);
    auto* second = new Probe(owner, destroyed, 2);
    new Probe(second, destroyed, 3);
    ASSERT_EQ(owner->ComponentCount(), 2u);
    delete owner;
    // Probe 0 logs itself, then its base destroys the child added last: 2 logs and takes its own
    // child 3 along, and 1 goes at the end.
    EXPECT_EQ(destroyed, (std::vector<int>{0, 2, 3, 1}));
}

TEST(TComponent, DestroyedEarlyLeavesItsOwner) {
    std::vector<int> destroyed;
    Probe owner(nullptr, destroyed, 0);
    // The child must take itself off the owner's list, or the owner's destructor at the end of the
    // scope would delete it again.
    delete new Probe(&owner, destroyed, 1);
    EXPECT_EQ(owner.ComponentCount(), 0u);
    EXPECT_EQ(destroyed, (std::vector<int>{1}));
}

std::vector<std::uint8_t> Contents(const TMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// A failed ASSERT here returns from the helper alone; the calling test is marked failed but runs
// on.
void Fill(TMemoryStream& stream, std::vector<std::uint8_t> bytes) {
    stream.Seek(0);
    ASSERT_EQ(stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
}

TEST(TMemoryStream, ReadCopiesOnlyWhatLiesInsideFromANonNegativePosition) {
    struct Case {
        const char* name;
        std::int32_t position;
        std::int32_t count;
        std::int32_t copied;
        std::int32_t positionAfter;
    };
    // The stream holds 8 bytes. From position 6 a read of 4 gets bytes 6 and 7 and stops at 8;
    // from -2 it gets nothing, although its last two bytes would fall on 0 and 1.
    const Case cases[] = {
        {"inside", 1, 4, 4, 5},
        {"up to the end", 4, 4, 4, 8},
        {"across the end", 6, 4, 2, 8},
        {"at the end", 8, 4, 0, 8},
        {"past the end", 20, 4, 0, 20},
        {"below zero though partly inside", -2, 4, 0, -2},
        {"far below zero", INT32_MIN, 4, 0, INT32_MIN},
        {"near the top", INT32_MAX, 4, 0, INT32_MAX},
    };
    TMemoryStream stream;
    Fill(stream, {10, 11, 12, 13, 14, 15, 16, 17});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xEE lies outside the stored values 10 to 17, so a byte that Read left alone can be told
        // from a copied one.
        std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        stream.Seek(c.position);
        EXPECT_EQ(stream.Read(buffer, c.count), c.copied);
        EXPECT_EQ(stream.Position(), c.positionAfter);
        for (std::int32_t i = 0; i < 4; ++i) {
            const std::uint8_t expected =
                i < c.copied ? static_cast<std::uint8_t>(10 + c.position + i) : 0xEE;
            EXPECT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
}

TEST(TMemoryStream, WriteGrowsWithZerosAndIgnoresNegativeOrWrappingPositions) {
    struct Case {
        const char* name;
        std::int32_t position;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"inside", 1, {1, 0xA1, 0xA2, 4}},
        {"across the end", 3, {1, 2, 3, 0xA1, 0xA2}},
        {"just past the end", 4, {1, 2, 3, 4, 0xA1, 0xA2}},
        {"beyond the end, gap zero filled", 7, {1, 2, 3, 4, 0, 0, 0, 0xA1, 0xA2}},
        {"below zero", -1, {1, 2, 3, 4}},
        {"end wraps past the 32-bit range", INT32_MAX, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream;
        Fill(stream, {1, 2, 3, 4});
        const std::uint8_t data[2] = {0xA1, 0xA2};
        stream.Seek(c.position);
        const bool written = stream.Write(data, 2) == 2;
        EXPECT_EQ(Contents(stream), c.expected);
        // A refused write leaves the position alone. The addition is evaluated only after a full
        // write, so INT32_MAX + 2 is not computed for the wrapping case.
        EXPECT_EQ(stream.Position(), written ? c.position + 2 : c.position);
    }
}

TEST(TMemoryStream, GrowthAfterShrinkingReusesNoStaleBytes) {
    TMemoryStream stream;
    Fill(stream, std::vector<std::uint8_t>(100, 0xFF));
    stream.Clear();
    const std::uint8_t one = 1;
    stream.Seek(50);
    ASSERT_EQ(stream.Write(&one, 1), 1);
    // Size 51 is 50 zeros and the byte at index 50; an 0xFF among the zeros would be left over
    // from before Clear.
    std::vector<std::uint8_t> expected(51, 0);
    expected[50] = 1;
    EXPECT_EQ(Contents(stream), expected);
}

TEST(TMemoryStream, ManySmallAppendsKeepEveryByte) {
    TMemoryStream stream;
    for (std::int32_t i = 0; i < 100000; ++i) {
        const auto byte = static_cast<std::uint8_t>(i * 7);
        stream.Seek(i);
        ASSERT_EQ(stream.Write(&byte, 1), 1);
    }
    ASSERT_EQ(stream.Size(), 100000);
    for (std::int32_t i = 0; i < 100000; i += 997) {
        EXPECT_EQ(stream.Memory()[i], static_cast<std::uint8_t>(i * 7)) << "at " << i;
    }
}

} // namespace
