// Paths the window asks for: app pages (percent-decoded, then looked up among the embedded web
// files) and stored images (which must resolve inside the data folder's image folders).

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/embedded.hpp"
#include "db/asset_files.hpp"
#include "harness.hpp"
#include "shell/asset_scope.hpp"
#include "shell/web_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace shell = velmora::shell;

// A data folder with one stored image, and a file beside it that must stay out of reach.
struct DataFolder {
    fs::path dir;
    DataFolder() {
        std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        for (std::string_view folder : velmora::db::image_folders) {
            fs::create_directories(dir / folder);
            std::ofstream(dir / folder / "a.png") << "png";
        }
        std::ofstream(dir / "velmora.db") << "db";
    }
    ~DataFolder() {
        std::error_code error;
        if (!dir.empty()) fs::remove_all(dir, error);
    }
};

bool inside(const fs::path& file, const fs::path& folder) {
    auto [end, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end() && rest != file.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DataFolder folder;
    VELMORA_FUZZ_CHECK(!folder.dir.empty());
    const auto text = velmora::fuzz::as_text(data, size);
    (void)shell::percent_decode(text);
    auto page = shell::resolve_web_request(velmora::embedded::web_files(), text);
    velmora::fuzz::note("page", page ? page->key : page.error().message());
    // The request names the file by its absolute path, so the fuzzed text may name the folder.
    const std::string prefixed = "/" + folder.dir.string() + std::string(text);
    for (std::string_view request : {text, std::string_view(prefixed)}) {
        auto file = shell::resolve_asset_file(folder.dir, request);
        velmora::fuzz::note("asset", file ? std::string_view("ok") : std::string_view(file.error().message()));
        if (file) {
            bool in_an_image_folder = false;
            for (std::string_view name : velmora::db::image_folders) {
                in_an_image_folder =
                    in_an_image_folder || inside(*file, fs::canonical(folder.dir / name));
            }
            VELMORA_FUZZ_CHECK(in_an_image_folder);
        }
    }
    return 0;
}
