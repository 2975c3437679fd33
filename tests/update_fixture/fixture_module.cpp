// A small module for the loader's tests: it carries an identity like the window module, leaves a
// mark when its code first runs (at load), and answers one call.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((used, section(".velmora_identity"))) const char
    velmora_fixture_identity[] = "fixture-identity";

namespace {

__attribute__((constructor)) void mark_loaded() {
    if (const char* marker = std::getenv("VELMORA_FIXTURE_MARKER"); marker && *marker) {
        if (std::FILE* file = std::fopen(marker, "a")) {
            std::fputs("loaded\n", file);
            std::fclose(file);
        }
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int velmora_fixture_answer() { return 42; }
