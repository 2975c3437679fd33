/*
 * Prints the configured service addresses, points hosted services at test bases, and runs a build
 * function on a thread of its own. The job passed to that thread lives on the caller's stack,
 * which works because the caller joins before it returns. A thread that cannot start and a build
 * that throws both end the process with code 101.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/test_seams.hpp"
#include "host/hosted.hpp"
#include "host/identity.hpp"

namespace velmora::app {

void print_startup_lines() {
    std::fprintf(stderr, "[startup] SUPABASE_URL = %.*s\n",
                 static_cast<int>(host::supabase_url.size()), host::supabase_url.data());
    std::fprintf(stderr, "[startup] PLATFORM_API_URL = %.*s\n",
                 static_cast<int>(host::platform_api_url.size()), host::platform_api_url.data());
    std::fflush(stderr);
}

void apply_test_hosted_bases() {
    // With the seams off the environment is not even read, so the variable changes nothing.
    if (!core::test_seams_enabled) return;
    const std::string variable(host::hosted::TEST_BASES_VARIABLE);
    const char* value = std::getenv(variable.c_str());
    if (!value) return;
    for (const auto& refused : host::hosted::apply_test_bases(value)) {
        std::fprintf(stderr, "warning: %s: ignored '%s' (%s)\n", variable.c_str(),
                     refused.entry.c_str(), refused.reason.c_str());
    }
    std::fflush(stderr);
}

namespace {

struct StartupJob {
    const std::function<void()>* build;
    bool failed = false;
};

void* startup_thread_main(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    pthread_setname_np(pthread_self(), "create-context");
    try {
        (*job->build)();
    } catch (...) {
        // An exception leaving a thread's entry function would end in std::terminate, so it
        // becomes a flag for the caller.
        job->failed = true;
    }
    return nullptr;
}

}  // namespace

void run_on_startup_thread(const std::function<void()>& build) {
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    StartupJob job{&build};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0 &&
                   pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                   pthread_create(&thread, &attr, startup_thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    // Joining first makes the thread's write to `failed` visible to the read below.
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::fputs("the generated application context panicked during creation\n", stderr);
        std::exit(101);
    }
}

}  // namespace velmora::app
