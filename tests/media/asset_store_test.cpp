/*
 * Checks how picked and generated images are put into folders beside the database, and which files
 * are refused on the way. The fixture's opener points into a temporary directory, and its parent
 * path decides where the asset folders appear. Tests create a source or pass bytes, call the store
 * functions, then compare the returned asset or error text with the files really on disk. Small
 * builders produce picture headers that declare a size without holding the pixels. Two tests alter
 * process-wide state, a copy hook and a file size limit, and have to undo it before others run.
 */
#include "media/asset_store.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/crypto.hpp"
#include "db/opener_testing.hpp"
#include "media/asset_store_testing.hpp"
#include "media/picture_size.hpp"
#include "support/temp_dir.hpp"

namespace velmora::media {
namespace {

namespace fs = std::filesystem;

// The database file itself is not created here; its path serves to locate the "data" directory.
// That directory does not exist at first either, so storing the first asset has to create it along
// with the asset folder.
struct AssetStore : ::testing::Test {
    testing::TempDir dir;
    db::Opener state = db::testing_hook::opener_at(dir.path() / "data" / "velmora.sqlite3");

    fs::path write(const std::string& name, const std::string& bytes) {
        auto path = dir.path() / name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned. Writing the same name again replaces the old content.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<fs::path> stored(const std::string& folder = "chat-images") const {
        std::vector<fs::path> out;
        auto root = dir.path() / "data" / folder;
        // A folder that was never created counts as empty, so refusal tests need not care whether
        // the store got as far as creating it.
        if (!fs::exists(root)) return out;
        for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path());
        return out;
    }
};

std::string text_upper(std::string text) {
    for (auto& c : text) {
        // Lower and upper case letters are 32 apart in ASCII: 'a' is 97 and 'A' is 65. Digits stay
        // as they are, so "jpg2" becomes "JPG2".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

// A version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or b.
// The extension is optional but must be lower case too, so a name that kept ".JPG" would not
// match.
const std::regex uuid_name(
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}(\\.[a-z0-9]+)?");

TEST_F(AssetStore, StoresAPickedImageUnderANewName) {
    auto source = write("Photo.JPG", "jpeg bytes");
    auto first = store_asset_image(state, source, "chat-images");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->file_name, "Photo.JPG");
    // The source holds plain text, so the type can only have come from the extension, whatever its
    // case.
    EXPECT_EQ(first->mime_type, "image/jpeg");
    EXPECT_EQ(first->file_size_bytes, 10u);
    EXPECT_EQ(first->sha256, crypto::sha256_hex("jpeg bytes"));
    fs::path local(first->local_path);
    EXPECT_EQ(local.parent_path(), dir.path() / "data" / "chat-images");
    EXPECT_TRUE(std::regex_match(local.filename().string(), uuid_name));
    EXPECT_EQ(local.extension(), ".jpg");

    // Storing the same source again must make a second file. Equal hashes do not lead to sharing,
    // so one copy can be deleted without affecting the other.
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
    // Growing an empty file this way fills it with zeros. Those carry no picture signature, so the
    // byte limit is tested without the pixel limit getting in the way.
    fs::resize_file(exact, max_image_bytes);
    fs::resize_file(over, max_image_bytes + 1);
    auto stored_exact = store_asset_image(state, exact, "chat-images");
    ASSERT_TRUE(stored_exact.has_value()) << stored_exact.error();
    EXPECT_EQ(stored_exact->file_size_bytes, max_image_bytes);
    auto refused = store_asset_image(state, over, "chat-images");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Image is too large. Keep images under 20 MB.");
}

TEST_F(AssetStore, AFileThatGrowsWhileItIsCopiedIsCutAtTheLimit) {
    const auto source = dir.path() / "growing.png";
    std::ofstream(source).close();
    fs::resize_file(source, 1024);
    // The source has 1024 bytes when it is first looked at and 1 MiB more than the limit once
    // copying starts. A size check made beforehand passes, so the copy must count what it reads.
    testing_hook::before_asset_copy([&] { fs::resize_file(source, max_image_bytes + (1 << 20)); });
    auto refused = store_asset_image(state, source, "chat-images");
    // The hook captures this test's locals by reference and would outlive them. It is cleared
    // before the assertions, because a failing ASSERT returns from the function at once.
    testing_hook::before_asset_copy({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Image is too large. Keep images under 20 MB.");
    EXPECT_TRUE(stored().empty()) << "no copy, whole or partial, is left";

    // One that grows but stays within the limit is stored as it was read, hash included.
    std::ofstream(source, std::ios::binary | std::ios::trunc) << "start";
    // "start" has 5 bytes and " and more" has 9, so the copy must report 14. Size and hash have to
    // describe the bytes copied, not the file as it was before the hook ran.
    testing_hook::before_asset_copy([&] { std::ofstream(source, std::ios::app) << " and more"; });
    auto grown = store_asset_image(state, source, "chat-images");
    testing_hook::before_asset_copy({});
    ASSERT_TRUE(grown.has_value()) << grown.error();
    EXPECT_EQ(grown->file_size_bytes, 14u);
    EXPECT_EQ(grown->sha256, crypto::sha256_hex("start and more"));
}

// Highest byte first, keeping the lowest `bytes` bytes of the value: 4032 is 0x0FC0, so two bytes
// give 0F C0. Higher bits are dropped silently, so callers must pass values that fit.
std::string big_endian(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
}
// Lowest byte first: 320 is 0x0140, so two bytes give 40 01. Used for GIF, WebP and BMP, while PNG
// and JPEG store their numbers the other way round.
std::string little_endian(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// Headers of each format the web view decodes, with the given size.
std::string png_of(std::uint32_t w, std::uint32_t h) {
    // The explicit length is needed because the literal contains NUL bytes, at which a string
    // built from the bare pointer would stop. The 16 bytes are the 8 of the signature, 4 of chunk
    // length and 4 of chunk type.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + big_endian(w, 4) + big_endian(h, 4) +
           std::string("\x08\x02\0\0\0", 5) + "crc and pixels";
}
std::string gif_of(std::uint32_t w, std::uint32_t h) {
    // GIF sides have 16 bits, so 65535 is the largest that can be declared.
    return "GIF89a" + little_endian(w, 2) + little_endian(h, 2) + std::string("\xf7\0\0", 3);
}
// The frame header after an application segment of `padding` bytes.
std::string jpeg_of(std::uint32_t w, std::uint32_t h, std::size_t padding = 100) {
    // A JPEG segment length includes its own two bytes, hence padding + 2: 100 bytes of padding
    // are announced as 102. The field has 16 bits, so padding may be at most 65533. The frame
    // header holds height before width, the reverse of the other builders.
    return std::string("\xff\xd8\xff\xe1", 4) + big_endian(static_cast<std::uint32_t>(padding + 2), 2) +
           std::string(padding, 'e') + std::string("\xff\xc2\0\x11\x08", 5) + big_endian(h, 2) +
           big_endian(w, 2) + std::string("\x03\x01\x22\0", 4) + "scan";
}
std::string webp_of(std::uint32_t w, std::uint32_t h) {
    // The extended WebP header stores each side minus one in three bytes, so 1920 is written as
    // 1919. A side of 0 would wrap around and must not be passed.
    return std::string("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\x10\0\0\0", 24) + little_endian(w - 1, 3) +
           little_endian(h - 1, 3) + "rest";
}
std::string bmp_of(std::uint32_t w, std::int32_t h) {
    // A negative BMP height means that the rows are stored from the top down. The cast keeps the
    // bit pattern, and the reader has to return the positive height: -30000 is read as 30000.
    return "BM" + std::string(12, '\0') + little_endian(40, 4) + little_endian(w, 4) +
           little_endian(static_cast<std::uint32_t>(h), 4) + std::string(28, '\0');
}

TEST_F(AssetStore, PicturesOfTooManyPixelsAreRefused) {
    struct Case {
        const char* label;
        const char* name;
        std::string bytes;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
        bool stored;
    };
    // The limit is 64,000,000 pixels, inclusive: 8000 x 8000 meets it exactly, while 8000 x 8001
    // gives 64,008,000 and is refused. The JPEG with 60000 bytes of padding makes the reader go
    // far into the file before it finds the size. Bytes whose format is not recognised have no
    // size and are stored.
    const Case cases[] = {
        {"a PNG bomb", "bomb.png", png_of(16384, 16384), {{16384, 16384}}, false},
        {"a PNG at the limit", "edge.png", png_of(8000, 8000), {{8000, 8000}}, true},
        {"a PNG a row over it", "over.png", png_of(8000, 8001), {{8000, 8001}}, false},
        {"a photo", "photo.jpg", jpeg_of(4032, 3024), {{4032, 3024}}, true},
        {"a JPEG bomb behind a large segment", "bomb.jpg", jpeg_of(30000, 30000, 60000),
         {{30000, 30000}}, false},
        {"a GIF bomb", "bomb.gif", gif_of(65535, 65535), {{65535, 65535}}, false},
        {"a small GIF", "small.gif", gif_of(320, 200), {{320, 200}}, true},
        {"a WebP bomb", "bomb.webp", webp_of(16383, 16383), {{16383, 16383}}, false},
        {"a WebP", "a.webp", webp_of(1920, 1080), {{1920, 1080}}, true},
        {"a BMP bomb stored top down", "bomb.bmp", bmp_of(30000, -30000), {{30000, 30000}}, false},
        {"an unknown format", "raw.png", "not a header", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto size = read_picture_size(c.bytes);
        // Must stop the case on a mismatch, because the comparison below dereferences c.size
        // whenever a size was read.
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (size) {
            EXPECT_EQ(std::pair(size->width, size->height), *c.size);
        }
        for (const char* folder : {"chat-images", "avatars"}) {
            auto result = store_asset_image(state, write(c.name, c.bytes), folder);
            EXPECT_EQ(result.has_value(), c.stored) << folder;
            // The second condition keeps error() from being called on a success when the
            // expectation above has already failed.
            if (!c.stored && !result) {
                EXPECT_EQ(result.error().message(), "Image is too large. Keep images under 64 megapixels.");
            }
        }
    }
    for (const char* folder : {"chat-images", "avatars"}) {
        // The five are edge.png, photo.jpg, small.gif, a.webp and raw.png. Adding a row to the
        // table that is stored changes this number.
        EXPECT_EQ(stored(folder).size(), 5u) << "only the stored ones are kept: " << folder;
    }
}

TEST_F(AssetStore, RefusedFiles) {
    // The directory has an image extension, so it passes the name check and fails at the copy.
    fs::create_directories(dir.path() / "folder.png");
    struct Case {
        std::string path;
        std::string expected;
    };
    const auto missing = (dir.path() / "gone.png").string();
    // The order of the checks shows in the texts: empty.txt is reported as empty, not as an
    // unsupported type, so size is looked at before the extension. Both "png" and ".png" have no
    // extension for std::filesystem, since a leading dot belongs to the name.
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
        EXPECT_EQ(result.error().message(), c.expected) << c.path;
    }
    EXPECT_TRUE(stored().empty());
}

TEST_F(AssetStore, FolderFailures) {
    auto source = write("a.png", "x");
    // A bare file name has an empty parent path, so there is no directory in which the asset
    // folder could be placed.
    auto no_parent =
        store_asset_image(db::testing_hook::opener_at("velmora.sqlite3"), source, "chat-images");
    EXPECT_EQ(no_parent.error().message(), "failed to resolve app data directory");
    // Needed for the write that follows, since opening a stream does not create directories. A
    // regular file then occupies the folder's name, so the folder cannot be created.
    fs::create_directories(dir.path() / "data");
    write("data/avatars", "a file where the folder should be");
    auto blocked = store_asset_image(state, source, "avatars");
    EXPECT_EQ(blocked.error().message(), "failed to create asset directory");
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
    // Splitting on whitespace relies on the blank at the end of each literal. If one were lost,
    // two words would join, such as "fh4fh5", and the count after the loop would fall below 99.
    while (words >> ext) {
        ++count;
        EXPECT_TRUE(media_type_for_extension(ext).starts_with("image/")) << ext;
        // Upper and lower case must give the same type, since names come from users' files as they
        // are.
        EXPECT_EQ(media_type_for_extension(text_upper(ext)), media_type_for_extension(ext));
    }
    EXPECT_EQ(count, 99);
    // Pins exact types, including extensions that share one: jpg, jpe and jfif are all image/jpeg.
    // An empty or unknown extension yields application/octet-stream, which the image check then
    // turns away.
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
    // Camera-like extensions such as dcr, erf and srf are refused on purpose by this table, in
    // agreement with the refusals tested for whole files above.
    for (const char* refused : {"dcr", "erf", "srf", "pdf", "txt"}) {
        EXPECT_FALSE(media_type_for_extension(refused).starts_with("image/")) << refused;
    }
}

// Leading dots of the extension are dropped, so ".png" and "png" give the same form of name. From
// ".." nothing remains, and then no trailing dot may be added. The stored bytes are just short
// text: this function does not demand a real picture.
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
    EXPECT_EQ(save_generated_image(state, "", "generated-images", "g", "png", "image/png").error().message(),
              "Generated image was empty.");
}

// Files may not grow past `bytes` while it lives, as on a full disk: writes beyond fail (EFBIG).
class ScopedFileSizeLimit {
  public:
    // The signal is ignored before the limit is set, because SIGXFSZ ends the process by default;
    // ignored, it lets the write fail with EFBIG. Lowering just the soft limit leaves the hard one
    // alone, so an unprivileged process can raise it again.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        m_old_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit is lifted before the old signal handling returns, so
    // no write in between can kill the process.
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
    // The first case fills the limit of 4096 bytes exactly and must succeed. The second needs
    // 12288 bytes, so a write fails after part of the image is already on disk, and that part has
    // to be removed.
    const Case cases[] = {
        {"fits", limit, nullptr},
        {"cut off part way", 3 * limit, "failed to save generated image bytes"},
    };
    for (const auto& c : cases) {
        // Empties the folder from the previous case, so the file counts below concern this case
        // alone. stored() returns a finished list, so removing files does not disturb a running
        // directory scan.
        for (const auto& old : stored("generated-images")) fs::remove(old);
        const std::string bytes(c.size, 'p');
        Result<StoredAsset> saved;
        {
            // The limit applies to the whole process, so it is held just for the save. The result
            // is declared outside the block so that it survives, and the checks and their output
            // run without the limit.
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
            EXPECT_EQ(saved.error().message(), c.error) << c.name;
            // gtest evaluates the streamed part only when the expectation fails, so files[0] is
            // read only if there is a file.
            EXPECT_TRUE(files.empty()) << c.name << ": left " << files[0];
        }
    }
}

}  // namespace
}  // namespace velmora::media
