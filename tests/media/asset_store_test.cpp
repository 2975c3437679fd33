#include "media/asset_store.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/crypto.hpp"
#include "db/opener_testing.hpp"
#include "support/temp_dir.hpp"

namespace velmora::media {
namespace {

namespace fs = std::filesystem;

struct AssetStore : ::testing::Test {
    testing::TempDir dir;
    db::Opener state = db::testing_hook::opener_at(dir.path() / "data" / "velmora.sqlite3");

    fs::path write(const std::string& name, const std::string& bytes) {
        auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<fs::path> stored(const std::string& folder = "chat-images") const {
        std::vector<fs::path> out;
        auto root = dir.path() / "data" / folder;
        if (!fs::exists(root)) return out;
        for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path());
        return out;
    }
};

std::string text_upper(std::string text) {
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

const std::regex uuid_name(
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}(\\.[a-z0-9]+)?");

TEST_F(AssetStore, StoresAPickedImageUnderANewName) {
    auto source = write("Photo.JPG", "jpeg bytes");
    auto first = store_asset_image(state, source, "chat-images");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->file_name, "Photo.JPG");
    EXPECT_EQ(first->mime_type, "image/jpeg");
    EXPECT_EQ(first->file_size_bytes, 10u);
    EXPECT_EQ(first->sha256, crypto::sha256_hex("jpeg bytes"));
    fs::path local(first->local_path);
    EXPECT_EQ(local.parent_path(), dir.path() / "data" / "chat-images");
    EXPECT_TRUE(std::regex_match(local.filename().string(), uuid_name));
    EXPECT_EQ(local.extension(), ".jpg");

    auto second = store_asset_image(state, source, "chat-images");
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->local_path, first->local_path);
    EXPECT_EQ(second->sha256, first->sha256);
    EXPECT_EQ(second->file_size_bytes, first->file_size_bytes);
    EXPECT_EQ(stored().size(), 2u);  // no temporary files left behind
}

TEST_F(AssetStore, SizeLimitIsInclusive) {
    auto exact = dir.path() / "exact.png";
    auto over = dir.path() / "over.png";
    std::ofstream(exact).close();
    std::ofstream(over).close();
    fs::resize_file(exact, max_image_bytes);
    fs::resize_file(over, max_image_bytes + 1);
    auto stored_exact = store_asset_image(state, exact, "chat-images");
    ASSERT_TRUE(stored_exact.has_value()) << stored_exact.error();
    EXPECT_EQ(stored_exact->file_size_bytes, max_image_bytes);
    auto refused = store_asset_image(state, over, "chat-images");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Image is too large. Keep images under 20 MB.");
}

TEST_F(AssetStore, RefusedFiles) {
    fs::create_directories(dir.path() / "folder.png");
    struct Case {
        std::string path;
        std::string expected;
    };
    const auto missing = (dir.path() / "gone.png").string();
    const Case cases[] = {
        {write("empty.txt", "").string(), "Selected file is empty."},
        {missing, "File not found: " + missing},
        {write("notes.txt", "x").string(), "Only image files are supported right now."},
        {write("png", "x").string(), "Only image files are supported right now."},
        {write(".png", "x").string(), "Only image files are supported right now."},
        {write("scan.dcr", "x").string(), "Only image files are supported right now."},
        {write("scan.erf", "x").string(), "Only image files are supported right now."},
        {write("scan.srf", "x").string(), "Only image files are supported right now."},
        {(dir.path() / "folder.png").string(), "failed to copy image into app storage"},
    };
    for (const auto& c : cases) {
        auto result = store_asset_image(state, c.path, "chat-images");
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error(), c.expected) << c.path;
    }
    EXPECT_TRUE(stored().empty());
}

TEST_F(AssetStore, FolderFailures) {
    auto source = write("a.png", "x");
    auto no_parent =
        store_asset_image(db::testing_hook::opener_at("velmora.sqlite3"), source, "chat-images");
    EXPECT_EQ(no_parent.error(), "failed to resolve app data directory");
    fs::create_directories(dir.path() / "data");
    write("data/avatars", "a file where the folder should be");
    auto blocked = store_asset_image(state, source, "avatars");
    EXPECT_EQ(blocked.error(), "failed to create asset directory");
}

TEST(MediaTypes, ImageExtensions) {
    const char* images =
        "3ds apng art arw avif avifs bmp btif cgm cmx cod cr2 cr3 crw dib djv djvu dng fbs fh fh4 "
        "fh5 fh7 fhc fpx fst g3 gif hdr heic heics heif heifs ico ief jfif jng jp2 jpe jpeg jpf "
        "jpg jpg2 jpm jpx jxl k25 kdc ktx mac mdi mmr mrw nef npx nrw orf pbm pct pef pgm pic "
        "pict png pnm pnt pntg pnz ppm qti qtif raf ras raw rf rgb rlc rw2 rwl sgi sid sr2 svg "
        "svgz tga tif tiff uvg uvi uvvg uvvi wbmp wdp webp x3f xbm xif xpm xwd";
    std::istringstream words(images);
    std::string ext;
    int count = 0;
    while (words >> ext) {
        ++count;
        EXPECT_TRUE(media_type_for_extension(ext).starts_with("image/")) << ext;
        EXPECT_EQ(media_type_for_extension(text_upper(ext)), media_type_for_extension(ext));
    }
    EXPECT_EQ(count, 99);
    const std::pair<const char*, const char*> common[] = {
        {"png", "image/png"},
        {"pnz", "image/png"},
        {"jpg", "image/jpeg"},
        {"JPEG", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"jfif", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"dib", "image/bmp"},
        {"heic", "image/heic"},
        {"heif", "image/heif"},
        {"avif", "image/avif"},
        {"apng", "image/apng"},
        {"svg", "image/svg+xml"},
        {"svgz", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"", "application/octet-stream"},
        {"nope", "application/octet-stream"},
    };
    for (const auto& [e, type] : common) EXPECT_EQ(media_type_for_extension(e), type) << e;
    for (const char* refused : {"dcr", "erf", "srf", "pdf", "txt"}) {
        EXPECT_FALSE(media_type_for_extension(refused).starts_with("image/")) << refused;
    }
}

TEST_F(AssetStore, GeneratedImageNames) {
    auto with_dot =
        save_generated_image(state, "png", "generated-images", "generated", ".png", "image/png");
    auto plain =
        save_generated_image(state, "png", "generated-images", "generated", "png", "image/png");
    auto bare =
        save_generated_image(state, "x", "generated-images", "generated", "..", "image/png");
    ASSERT_TRUE(with_dot && plain && bare);
    const std::regex named("generated-[0-9a-f-]{36}\\.png");
    EXPECT_TRUE(std::regex_match(fs::path(with_dot->local_path).filename().string(), named));
    EXPECT_TRUE(std::regex_match(fs::path(plain->local_path).filename().string(), named));
    EXPECT_TRUE(std::regex_match(fs::path(bare->local_path).filename().string(),
                                 std::regex("generated-[0-9a-f-]{36}")));
    EXPECT_EQ(plain->sha256, crypto::sha256_hex("png"));
    EXPECT_EQ(save_generated_image(state, "", "generated-images", "g", "png", "image/png").error(),
              "Generated image was empty.");
}

// Files may not grow past `bytes` while it lives, as on a full disk: writes beyond fail (EFBIG).
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        m_old_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_signal);
    }

  private:
    rlimit m_old{};
    void (*m_old_signal)(int) = SIG_DFL;
};

TEST_F(AssetStore, AGeneratedImageIsWrittenWholeOrNotAtAll) {
    constexpr rlim_t limit = 4096;
    struct Case {
        const char* name;
        std::size_t size;
        const char* error;  // nullptr: saved
    };
    const Case cases[] = {
        {"fits", limit, nullptr},
        {"cut off part way", 3 * limit, "failed to save generated image bytes"},
    };
    for (const auto& c : cases) {
        for (const auto& old : stored("generated-images")) fs::remove(old);
        const std::string bytes(c.size, 'p');
        Result<StoredAsset> saved;
        {
            ScopedFileSizeLimit full(limit);
            saved = save_generated_image(state, bytes, "generated-images", "generated", "png",
                                         "image/png");
        }
        const auto files = stored("generated-images");
        if (c.error == nullptr) {
            ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error();
            ASSERT_EQ(files.size(), 1u) << c.name << ": no temporary file is left";
            EXPECT_EQ(files[0], fs::path(saved->local_path)) << c.name;
            EXPECT_EQ(saved->file_size_bytes, c.size) << c.name;
            std::ifstream in(files[0], std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << c.name;
        } else {
            ASSERT_FALSE(saved.has_value()) << c.name;
            EXPECT_EQ(saved.error(), c.error) << c.name;
            EXPECT_TRUE(files.empty()) << c.name << ": left " << files[0];
        }
    }
}

}  // namespace
}  // namespace velmora::media
