#include <csignal>
#include <cstring>

#include <curl/curl.h>

#include "app/context.hpp"
#include "app/startup.hpp"
#include "shell/headless/headless_shell.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    velmora::app::print_startup_lines();

    velmora::app::AppContext context;
    velmora::app::run_on_startup_thread(
        [&] { context = velmora::app::build_generated_context(); });

    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    }
    if (headless) return velmora::shell::run_headless_shell();
    return 0;
}
