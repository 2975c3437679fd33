// The inline memory block of a reply: cut out of the reply text, cleaned of its fences and
// written into a scratch database, as a chat turn does in the background.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "db/wipe.hpp"
#include "harness.hpp"
#include "llm/reply_tags.hpp"
#include "memory/writing.hpp"
#include "model/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = velmora::db;

// One migrated database for the whole run, removed at exit.
struct Scratch {
    fs::path dir;
    std::optional<db::Connection> conn;
    std::size_t runs = 0;

    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        auto path = db::open_database(dir);
        if (!path) return;
        if (auto opened = db::testing_hook::opener_at(*path).open())
            conn.emplace(std::move(*opened));
    }
    ~Scratch() {
        conn.reset();
        std::error_code error;
        if (!dir.empty()) fs::remove_all(dir, error);
    }
};

void store(Scratch& scratch, std::string_view block) {
    const auto settings = velmora::model::default_settings();
    const std::string cleaned = velmora::memory::clean_extraction_block(block);
    auto stored = velmora::memory::store_extracted_memory(*scratch.conn, cleaned, settings);
    velmora::fuzz::note("store", stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    VELMORA_FUZZ_CHECK(scratch.conn.has_value());
    const auto text = velmora::fuzz::as_text(data, size);
    const auto extraction = velmora::llm::extract_memory_block(text);
    if (extraction.memory_block) store(scratch, *extraction.memory_block);
    store(scratch, text);
    // Kept small, so a long run stays as fast as a short one.
    if (++scratch.runs % 256 == 0) VELMORA_FUZZ_CHECK(db::wipe_all_data(*scratch.conn).has_value());
    return 0;
}
