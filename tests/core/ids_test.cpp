/*
 * Checks that new ids are lowercase version 4 UUIDs in their usual text form and that 5000 of them
 * hold no repeat.
 */
#include "core/ids.hpp"

#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace velmora::ids {
namespace {

TEST(UuidV4, HasTheCanonicalShapeAndBits) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid_v4();
        // 32 hex digits plus the four dashes checked below.
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t p = 0; p < id.size(); ++p) {
            if (p == 8 || p == 13 || p == 18 || p == 23) {
                ASSERT_EQ(id[p], '-') << id;
            } else {
                const char c = id[p];
                ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;                                          // version
        // Binary 1000 to 1011, so the digit must be 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant 10xx
    }
}

TEST(UuidV4, IdsAreUnique) {
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(seen.insert(new_uuid_v4()).second);
}

}  // namespace
}  // namespace velmora::ids
