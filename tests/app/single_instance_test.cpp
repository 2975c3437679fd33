#include "app/single_instance.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <thread>

#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace velmora::app {
namespace {

// A later start runs in a child process, as it would from the launcher: its exit code is the
// start it got.
pid_t start_later(const std::filesystem::path& data_dir, bool window) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto claim = claim_data_folder(data_dir, window);
        ::_exit(static_cast<int>(claim.start) + 10);
    }
    return pid;
}

// Runs the default main context, where the holder answers, until the child ends.
int wait_answering(pid_t child) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > bound) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1;
}

TEST(SingleInstance, ALaterStartOnTheSameFolderShowsTheFirstWindowOrIsRefused) {
    testing::TempDir dir;
    const auto data_dir = dir.path() / "data";
    const auto first = claim_data_folder(data_dir, true);
    ASSERT_EQ(first.start, InstanceStart::first) << first.message;
    EXPECT_TRUE(std::filesystem::exists(data_dir / lock_file_name));

    // Before the window exists nothing answers: a later start is refused.
    EXPECT_EQ(wait_answering(start_later(data_dir, true)), static_cast<int>(InstanceStart::refused));

    testing::RecordingAppHandle window;
    window.visible = false;
    window.minimized = true;
    answer_later_starts(window);
    const struct {
        const char* label;
        bool window;
        InstanceStart start;
    } cases[] = {
        {"a window start brings the window forward", true, InstanceStart::forwarded},
        {"a headless start is refused", false, InstanceStart::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(wait_answering(start_later(data_dir, c.window)), static_cast<int>(c.start));
    }
    EXPECT_EQ(window.window_ops(), (std::vector<std::string>{"unminimize", "show", "focus"}));

    // Another folder is another instance's.
    EXPECT_EQ(wait_answering(start_later(dir.path() / "other", false)),
              static_cast<int>(InstanceStart::first));

    // Let go (as a restart does): the next start is the first.
    release_data_folder();
    EXPECT_EQ(wait_answering(start_later(data_dir, true)), static_cast<int>(InstanceStart::first));
}

}  // namespace
}  // namespace velmora::app
