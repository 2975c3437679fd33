// Prints the command manifest ("json"), the page's TypeScript argument types ("ts") or result
// types ("results") from the command table, the settings record's defaults ("defaults"), the
// provider table ("providers") or the failure texts the page reads ("failures");
// scripts/gen-command-types.sh writes them into the tree.

#include <cstdio>
#include <iostream>
#include <string_view>

#include "dispatch/command_table.hpp"
#include "dispatch/dispatch.hpp"
#include "dispatch/manifest.hpp"

int main(int argc, char** argv) {
    using namespace velmora;
    const std::string_view what = argc == 2 ? argv[1] : "";
    if (what != "json" && what != "ts" && what != "results" && what != "defaults" &&
        what != "providers" && what != "failures") {
        std::fprintf(stderr, "usage: velmora_manifest json|ts|results|defaults|providers|failures\n");
        return 2;
    }
    if (what == "defaults") {
        std::fputs(dispatch::settings_defaults_text().c_str(), stdout);
        return 0;
    }
    if (what == "providers") {
        std::fputs(dispatch::provider_table_text().c_str(), stdout);
        return 0;
    }
    if (what == "failures") {
        std::fputs(dispatch::failure_texts_text().c_str(), stdout);
        return 0;
    }
    if (!dispatch::command_table_ready(dispatch::command_slices(), std::cerr)) return 1;
    if (what == "json") {
        std::fputs(dispatch::command_manifest_text(dispatch::command_table()).c_str(), stdout);
        return 0;
    }
    const auto manifest = dispatch::command_manifest(dispatch::command_table());
    auto typescript = what == "ts" ? dispatch::command_args_typescript(manifest)
                                   : dispatch::command_results_typescript(manifest);
    if (!typescript) {
        std::fprintf(stderr, "velmora_manifest: %s\n", typescript.error().message().c_str());
        return 1;
    }
    std::fputs(typescript->c_str(), stdout);
    return 0;
}
