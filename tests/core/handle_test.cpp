/*
 * Drives owning handles through moves, resets, releases and out-parameters, and checks when the
 * owned thing is let go. Integer pointers act as resources whose deleter appends the pointed-to
 * value to a list, so release order can be read off it. GLib errors and strings and file
 * descriptors follow.
 */
#include "core/handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

// Namespace-wide because the deleter is a template argument and has no state of its own to record
// into.
std::vector<int> released;

void note_release(int* value) {
    released.push_back(*value);
}

using Counted = Handle<int*, &note_release>;

TEST(Handle, ReleasesWhatItOwnsExactlyOnce) {
    int one = 1, two = 2, three = 3, four = 4;
    released.clear();
    {
        Counted first(&one);
        Counted moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), &one);

        Counted assigned(&two);
        assigned = std::move(moved);  // lets go of two, takes one
        EXPECT_EQ(released, std::vector<int>{2});

        assigned.reset(&three);  // lets go of one
        int* kept = assigned.release();
        EXPECT_EQ(kept, &three);
        EXPECT_FALSE(assigned);

        Counted slot(&four);
        int** out = slot.out();  // lets go of four before lending the slot
        *out = &one;
        EXPECT_EQ(slot.get(), &one);
    }  // `slot` lets go of one; nothing else is held
    // 2 went at the move assignment, 1 at the reset, 4 at out(), and 1 again with the lent slot; 3
    // is absent because release() gives up ownership without running the deleter.
    EXPECT_EQ(released, (std::vector<int>{2, 1, 4, 1}));
}

TEST(Handle, GErrorOutParameterAndMessage) {
    GErrorPtr error;
    gchar* contents = nullptr;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/velmora", &contents, nullptr, error.out()));
    ASSERT_TRUE(error);
    EXPECT_NE(message_of(error).find("/nonexistent/velmora"), std::string::npos);
    EXPECT_EQ(message_of(GErrorPtr(), "fallback"), "fallback");
    EXPECT_EQ(to_string(GCharPtr(g_strdup("text"))), "text");
    EXPECT_EQ(to_string(GCharPtr()), "");
}

TEST(Handle, DescriptorsCloseAtTheEndOfTheScopeOrWhenChecked) {
    int raw = -1;
    {
        Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        raw = fd.get();
    }
    // The handle is gone, so its saved number is asked about: fcntl fails with -1 on a descriptor
    // that is not open.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "closed when the scope ended";

    Fd checked(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    raw = checked.get();
    EXPECT_TRUE(close_checked(checked));
    EXPECT_FALSE(checked);
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

    Fd none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(close_checked(none)) << "nothing to close is no failure";
}

}  // namespace
}  // namespace velmora::core
