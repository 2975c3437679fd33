#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "build_identity.hpp"

#include "app/setup.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "core/runtime.hpp"
#include "dispatch/dispatch.hpp"
#include "host/context.hpp"
#include "host/paths.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/window_module.hpp"

int main(int argc, char** argv) {
    using namespace velmora;
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    app::print_startup_lines();
    app::apply_test_hosted_bases();

    host::AppContext context;
    app::run_on_startup_thread([&] { context = host::build_generated_context(); });

    const std::vector<std::string> args(argv, argv + argc);
    bool headless = false;
    bool automation = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--headless") headless = true;
        if (args[i] == "--automation") automation = true;
    }
    if (!dispatch::command_table_ready(dispatch::command_slices(), std::cerr)) return 1;

    // One process per data folder; a later window start brings the running one's window forward.
    if (auto data_dir = host::resolve_app_data_dir()) {
        const auto claim = app::claim_data_folder(*data_dir, !headless);
        if (claim.start == app::InstanceStart::forwarded) {
            std::cout << claim.message << std::endl;
            return 0;
        }
        if (claim.start == app::InstanceStart::refused) {
            std::cerr << claim.message << std::endl;
            return 1;
        }
    }

    // The one runtime of the process. Never destroyed: a task may still be blocked on a provider
    // when the process exits, and nothing at exit should wait for it.
    static core::Runtime* const runtime = new core::Runtime();
    if (headless) return shell::run_headless_shell(*runtime, args);

    static host::StateRegistry states;
    shell::gtk::GtkShellOptions options;
    options.app_context = context;
    options.argv = args;
    options.automation = automation;
    options.states = &states;
    options.runtime = runtime;
    options.setup = [](host::AppHandle& handle, host::TrayHost& tray) {
        app::answer_later_starts(handle);
        return app::setup_app(handle, states, &tray);
    };
    return shell::run_window_shell(
        options, {.brotli = shell::embedded_window_module(), .identity = VELMORA_BUILD_IDENTITY});
}
