/*
 * Stores picked and generated pictures in a folder beside the database and reads files back whole
 * or as base64. An import opens its source once and uses that descriptor for the metadata and the
 * copy, hashing as it goes, then checks the pixel size on the stored file and removes it if
 * refused. A generated picture is written from memory and read back for its hash. Both writes go
 * through write_atomically, and stored names carry a fresh UUID. The only shared state is the test
 * hook, guarded by its mutex.
 */
#include "media/asset_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>

#include "core/crypto.hpp"
#include "core/handle.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "media/asset_store_testing.hpp"
#include "media/picture_size.hpp"

namespace velmora::media {
namespace {

namespace fs = std::filesystem;

using core::Fd;

// The hook is copied under the lock and called after it is released, so a hook that takes the same
// mutex does not deadlock.
void run_copy_hook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(testing_state::hook_mutex);
        hook = testing_state::copy_hook;
    }
    if (hook) hook();
}

// Repair leaves valid text unchanged, so any difference means that the input was not UTF-8.
bool is_valid_text(std::string_view text) {
    return text::to_valid_utf8(text) == text;
}

// One write may take only part of the data: if 4 of 10 bytes are taken, the loop goes on with 6. A
// return of 0 counts as failure, so the loop cannot spin.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// not_created means that the temporary file could not be opened and nothing was written; failed
// covers filling, closing and renaming.
enum class Written { ok, not_created, failed };

// Writes a file beside `destination` with what `fill` puts into it, then renames it into place,
// so a stored file is never seen half written and a failed write leaves nothing behind.
template <class Fill>
Written write_atomically(const fs::path& destination, Fill&& fill) {
    // The temporary file sits in the same folder because a rename is atomic only within one
    // filesystem.
    auto temp = destination;
    temp += ".part";
    // O_EXCL refuses an existing .part file instead of truncating it, and the early return leaves
    // that file alone, since this call did not create it.
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return Written::not_created;
    bool ok = fill(out.get());
    // close_checked stands first so that the descriptor is closed even when filling failed;
    // closing can also report a late write error.
    ok = core::close_checked(out) && ok;
    std::error_code ec;
    if (ok) {
        fs::rename(temp, destination, ec);
        ok = !ec;
    }
    if (!ok) fs::remove(temp, ec);
    return ok ? Written::ok : Written::failed;
}

// Starts as failed, so a path that sets nothing reports a failure. The hash is filled in only on
// success.
struct Copied {
    enum class Outcome { ok, too_large, failed } outcome = Outcome::failed;
    std::uint64_t size = 0;
    std::string sha256;
};

// Copies what `source` holds into `destination`, hashing it on the way; a source that grows past
// `limit` while it is read is no longer copied than the limit and one byte.
Copied copy_into(int source, const fs::path& destination, std::uint64_t limit) {
    Copied copied;
    crypto::Sha256 hash;
    bool too_large = false;
    auto copy = [&](int out) {
        char buffer[1 << 16];
        for (;;) {
            // One byte of room beyond the limit tells a full file from one that is too long. With
            // limit 10 and 8 bytes copied, room is 3; with 10 copied it is 1. Room is never 0
            // here, so a read of 0 means the end of the source.
            const std::uint64_t room = limit + 1 - copied.size;
            ssize_t got = ::read(source, buffer, std::min<std::uint64_t>(sizeof buffer, room));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0;
            copied.size += static_cast<std::uint64_t>(got);
            // Checked before hashing and writing, so the piece that crosses the limit never
            // reaches the disk.
            if (copied.size > limit) {
                too_large = true;
                return false;
            }
            const std::string_view piece(buffer, static_cast<std::size_t>(got));
            hash.update(piece);
            if (!write_all(out, piece)) return false;
        }
    };
    // write_atomically reports failed both for a broken write and for an oversized source; the
    // flag tells them apart.
    if (write_atomically(destination, copy) == Written::ok) {
        copied.outcome = Copied::Outcome::ok;
        copied.sha256 = hash.finish();
    } else if (too_large) {
        copied.outcome = Copied::Outcome::too_large;
    }
    return copied;
}

// The picture size the stored file's header gives.
std::optional<PictureSize> stored_picture_size(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return read_picture_size([&fd](std::uint64_t offset, char* out, std::size_t size) {
        std::size_t done = 0;
        // Fills the request as far as it can, so a short count means end of file or a read error.
        // pread takes its own offset, so the size reader may jump about in the header.
        while (done < size) {
            ssize_t got = ::pread(fd.get(), out + done, size - done,
                                  static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    });
}

std::string path_text(const fs::path& path) {
    return text::to_valid_utf8(path.string());
}

}  // namespace

std::mutex testing_state::hook_mutex;
std::function<void()> testing_state::copy_hook;

// A leading dot alone makes no extension: ".png" and "photo" give "", "a.tar.gz" gives "gz". Case
// is kept.
std::string file_extension(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(file_name.substr(dot + 1));
}

Result<fs::path> ensure_asset_dir(const fs::path& db_path, std::string_view folder) {
    auto parent = db_path.parent_path();
    // A bare file name has no parent; failing here avoids creating the folder in the working
    // directory.
    if (parent.empty()) return fail("failed to resolve app data directory");
    auto dir = parent / folder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("failed to create asset directory");
    return dir;
}

// Reads until the end of the file, not up to a size asked for beforehand, and holds the whole
// content in memory.
Result<std::string> read_whole_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::strerror(errno));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Works on the bytes read back from disk, so hash and size describe what was really stored.
Result<StoredAsset> hash_file_sha256(std::string file_name, std::string mime_type,
                                     const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail("failed to read copied file");
    return StoredAsset{std::move(file_name), std::move(mime_type), path_text(path),
                       crypto::sha256_hex(*bytes), bytes->size()};
}

// The size and extension checks run before the folder is created, so a source they refuse leaves
// nothing on disk.
Result<StoredAsset> store_asset_image(const db::Opener& opener, const fs::path& source_path,
                                      std::string_view folder) {
    // The system would open the part before the NUL while the checks below see all of it.
    if (source_path.native().find('\0') != std::string::npos) {
        return fail(std::string(nul_in_path_message));
    }
    // O_NONBLOCK: opening a FIFO the user named must not hang the thread.
    Fd source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source) return fail("File not found: " + path_text(source_path));
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return fail("failed to read file metadata");
    // A first filter only: the file may still grow or shrink before it is read, so the copy
    // applies the limit again and the empty check is repeated afterwards.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) return fail("Selected file is empty.");
    if (size > max_image_bytes) return fail(std::string(too_large_message));

    const auto raw_name = source_path.filename().string();
    std::string extension = is_valid_text(raw_name) ? file_extension(raw_name) : std::string();
    if (!is_valid_text(extension)) extension.clear();
    const auto lower_extension = text::ascii_lower(extension);
    const std::string mime_type(media_type_for_extension(extension));
    // The type is judged by the extension alone; the content is first looked at after the copy,
    // through the picture header.
    if (!mime_type.starts_with("image/")) return fail("Only image files are supported right now.");
    std::string file_name = is_valid_text(raw_name) && !raw_name.empty()
                                ? raw_name
                                : "asset-" + ids::new_uuid_v4() + "." + lower_extension;

    auto dir = ensure_asset_dir(opener.db_path(), folder);
    if (!dir) return fail(std::move(dir.error()));
    // The disk name is independent of the user's file name, so importing cat.PNG twice gives two
    // files, each named with its own UUID and ".png".
    auto name = ids::new_uuid_v4();
    if (!lower_extension.empty()) name += "." + lower_extension;
    const auto destination = *dir / name;

    // Only a regular file is copied: a directory or device fails as the copy would.
    int flags = ::fcntl(source.get(), F_GETFL);
    // Non-blocking mode was needed only for the open. It is switched off because copy_into would
    // take EAGAIN for a failed read.
    if (!S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail("failed to copy image into app storage");
    }
    // Sits between the checks and the copy so that a test can change the source at just that
    // moment.
    run_copy_hook();
    const Copied copied = copy_into(source.get(), destination, max_image_bytes);
    switch (copied.outcome) {
        case Copied::Outcome::ok:
            break;
        case Copied::Outcome::too_large:
            return fail(std::string(too_large_message));
        case Copied::Outcome::failed:
            return fail("failed to copy image into app storage");
    }
    // By now the file has its final name, so both refusals must delete it. The result of the
    // removal is ignored in favour of the refusal itself.
    if (copied.size == 0 || !within_pixel_limit(stored_picture_size(destination))) {
        std::error_code ec;
        fs::remove(destination, ec);
        return fail(copied.size == 0 ? "Selected file is empty."
                                     : std::string(too_many_pixels_message));
    }
    // Size and hash come from the copy, not from the earlier metadata, so they match the stored
    // bytes.
    return StoredAsset{std::move(file_name), mime_type, path_text(destination), copied.sha256,
                       copied.size};
}

Result<StoredAsset> save_generated_image(const db::Opener& opener, std::string_view bytes,
                                         std::string_view folder, std::string_view prefix,
                                         std::string_view extension, std::string_view mime_type) {
    if (bytes.empty()) return fail("Generated image was empty.");
    auto dir = ensure_asset_dir(opener.db_path(), folder);
    if (!dir) return fail(std::move(dir.error()));
    while (extension.starts_with('.')) extension.remove_prefix(1);
    // Prefix "scene" with extension ".png" or "png" gives "scene-", the UUID and ".png"; an
    // extension of only dots is empty by now and adds no trailing dot.
    std::string name = std::string(prefix) + "-" + ids::new_uuid_v4();
    if (!extension.empty()) {
        name += '.';
        name.append(extension);
    }
    const auto path = *dir / name;
    switch (write_atomically(path, [bytes](int out) { return write_all(out, bytes); })) {
        case Written::ok:
            break;
        case Written::not_created:
            return fail("failed to create generated image file");
        case Written::failed:
            return fail("failed to save generated image bytes");
    }
    auto stored = hash_file_sha256(name, std::string(mime_type), path);
    // A file that cannot be read back is removed, since no record of it is returned. The separate
    // error code keeps the original failure intact.
    if (!stored) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    return stored;
}

// File and encoded text are in memory together; base64 turns every 3 bytes into 4 characters, so 3
// MB becomes about 4 MB.
Result<std::string> read_attachment_base64(const model::MessageAttachment& attachment) {
    auto bytes = read_whole_file(attachment.local_path);
    if (!bytes) {
        return fail(std::move(bytes.error())
                        .context("Failed to read attachment " + attachment.file_name + ": "));
    }
    return crypto::base64_encode(*bytes);
}

}  // namespace velmora::media
