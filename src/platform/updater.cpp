/*
 * Finds, fetches and installs a newer version of the running program. check_for_update asks the
 * feed and turns the answer into an AvailableUpdate; Updater::check files it under a number that
 * later starts the install. The install runs in a fixed order: parse key and signature, match the
 * version, download into a scratch folder, verify the package, and swap the program by rename, so
 * nothing unverified reaches the program's path. Updater guards its table of updates and its busy
 * and installed flags with one mutex, which it does not hold during network or disk work.
 */
#include "platform/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "core/handle.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/strict_reader.hpp"
#include "core/test_seams.hpp"
#include "core/text.hpp"
#include "host/hosted.hpp"
#include "platform/minisign.hpp"
#include "platform/updater_version.hpp"

namespace velmora::platform {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A package is a program file; this bounds what a feed can make us write.
constexpr std::size_t package_limit = std::size_t{2} << 30;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not expanded again. The pattern must not be empty, or the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The folder must already be canonical, since only the root is resolved here. Comparing path parts
// rather than characters keeps neighbours out: against the root /home/a/.local, the folder
// /home/a/.local/bin gives "bin" and passes, while /home/a/.localx gives "../.localx" and fails.
// The root itself gives "." and passes.
bool inside(const fs::path& folder, const fs::path& root) {
    if (root.empty() || !root.is_absolute()) return false;
    std::error_code error;
    const auto canonical_root = fs::weakly_canonical(root, error);
    if (error) return false;
    const auto relative = folder.lexically_relative(canonical_root);
    return !relative.empty() && *relative.begin() != "..";
}

// The release document's members are read by name; a repeated key keeps its last value.
constexpr json::ReadRules release_rules{
    .positions = false, .byte_order_mark = true, .array_records = false, .extra_elements_trail = false};

// Null counts as missing, and a missing optional member gives an empty string rather than an
// error.
Result<std::string> text_member(const json::TextNode& document, const char* key, bool required) {
    const json::TextNode* value = document.find(key);
    if (value == nullptr || (value->kind == json::TextNode::Kind::scalar && value->scalar.is_null())) {
        if (required) return fail(fmt::format("invalid release document: missing field `{}`", key));
        return std::string();
    }
    if (value->kind != json::TextNode::Kind::scalar || !value->scalar.is_string()) {
        return fail(fmt::format("invalid release document: `{}` must be a string", key));
    }
    return value->scalar.get<std::string>();
}

std::optional<std::string> optional_text(const json::TextNode& document, const char* key) {
    const json::TextNode* value = document.find(key);
    if (value == nullptr || value->kind != json::TextNode::Kind::scalar ||
        !value->scalar.is_string()) {
        return std::nullopt;
    }
    return value->scalar.get<std::string>();
}

// A folder under the temporary directory, removed with its contents when the scope ends.
class ScratchFolder {
  public:
    static Result<ScratchFolder> create() {
        std::error_code error;
        auto base = fs::temp_directory_path(error);
        if (error) base = "/tmp";
        std::string pattern = (base / "velmora-update-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in the string itself, so pattern holds the
        // real path afterwards; it also makes the folder accessible to its owner alone.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return fail("failed to create a folder for the download: " + core::error_text(errno));
        }
        return ScratchFolder(pattern);
    }
    // Empties the source explicitly, because its destructor would otherwise delete the folder the
    // new object now owns.
    ScratchFolder(ScratchFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code error;
        if (!m_path.empty()) fs::remove_all(m_path, error);
    }
    const fs::path& path() const { return m_path; }

  private:
    explicit ScratchFolder(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

using FilePtr = core::Handle<std::FILE*, &std::fclose>;

std::optional<std::uint64_t> content_length(const core::http::Response& head) {
    auto header = head.header("content-length");
    if (!header) return std::nullopt;
    std::uint64_t length = 0;
    auto text = text::trim(*header);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The number must fill the whole header: "1024" is read, while "12, 12", "-1" or a value
    // beyond 64 bits counts as no length at all.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
}

ordered_json started_message(std::optional<std::uint64_t> length) {
    ordered_json data;
    data["contentLength"] = length ? ordered_json(*length) : ordered_json(nullptr);
    return {{"event", "Started"}, {"data", data}};
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The next address of a redirect that may be followed, or nothing: a refused hop ends the
// download like any other answer that is not the file.
std::optional<std::string> next_hop(const std::string& url, const core::http::Response& reply,
                                    bool loopback_feed, std::vector<std::string>& visited) {
    auto location = reply.header("location");
    // visited already holds the first address, so this test lets exactly redirect_limit hops
    // through before it stops.
    if (!location || visited.size() > redirect_limit) return std::nullopt;
    auto from = core::http::resolve_address(url, url);
    auto to = core::http::resolve_address(url, text::trim(*location));
    if (!from || !to || !redirect_allowed(*from, *to, loopback_feed)) return std::nullopt;
    for (const auto& seen : visited) {
        if (seen == to->text) return std::nullopt;
    }
    visited.push_back(to->text);
    return to->text;
}

// The bytes received since the last progress event, sent at most every progress_interval (the
// page redraws on each) and once more before the download counts as done.
class ProgressEvents {
  public:
    explicit ProgressEvents(const UpdateListener& on_event) : m_on_event(on_event) {}
    void add(std::size_t bytes) {
        // chunkLength is an increment, not a total: if 4096 and 8192 bytes come too soon after an
        // event and 1000 more after the interval, the next event reports 13288.
        m_pending += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < progress_interval) return;
        m_last = now;
        flush();
    }
    void flush() {
        if (m_pending == 0) return;
        m_on_event({{"event", "Progress"}, {"data", {{"chunkLength", m_pending}}}});
        m_pending = 0;
    }

  private:
    const UpdateListener& m_on_event;
    std::size_t m_pending = 0;
    std::chrono::steady_clock::time_point m_last{};
};

Result<void> download(const std::string& first_url, const fs::path& target, bool loopback_feed,
                      const UpdateListener& on_event) {
    // Resolving the address against itself parses it; the resulting text also starts the visited
    // list, so a redirect back to the start is caught.
    auto first = core::http::resolve_address(first_url, first_url);
    if (!first || !first_address_allowed(*first, loopback_feed)) {
        return fail(std::string(insecure_download_message));
    }
    FilePtr file(std::fopen(target.c_str(), "wb"));
    if (!file) return fail("failed to write the download: " + core::error_text(errno));
    bool started = false;
    bool write_failed = false;
    std::string url = first->text;
    std::vector<std::string> visited{first->text};
    std::optional<std::uint64_t> oversized;
    ProgressEvents progress(on_event);
    core::http::Request request;
    request.idle_limit = core::http::transfer_idle_limit();
    request.reply_limit = package_limit;
    request.body_sink = [&](const core::http::Response& head, std::string_view chunk) {
        if (head.status != 200) return false;
        if (!started) {
            // Refused before a byte is written, not after the limit's worth of them.
            if (auto length = content_length(head); length && *length > package_limit) {
                oversized = length;
                return false;
            }
            started = true;
            on_event(started_message(content_length(head)));
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
            write_failed = true;
            return false;
        }
        progress.add(chunk.size());
        return true;
    };
    // Only the file's own reply reaches the sink, so a redirect's body is never written.
    Result<core::http::Response> response = fail(std::string());
    while (true) {
        request.url = url;
        response = core::http::send(request);
        if (!response || !is_redirect(response->status)) break;
        auto next = next_hop(url, *response, loopback_feed, visited);
        if (!next) break;
        url = std::move(*next);
    }
    progress.flush();
    if (!response) return fail(std::move(response.error()).context("update download failed: "));
    // A redirect that next_hop refused also ends here, reported by its own 3xx status.
    if (response->status != 200) {
        return fail("update download failed: " + core::http::status_text(response->status));
    }
    // The sink's own refusals are tested before body_error, so the specific reason is reported
    // rather than a broken-off transfer.
    if (oversized) {
        return fail(fmt::format("update download refused: {} bytes announced, over the limit of {}",
                                *oversized, package_limit));
    }
    if (write_failed) return fail(std::string("failed to write the download"));
    if (response->body_error) {
        return fail(std::move(*response->body_error).context("update download failed: "));
    }
    // Buffered bytes may fail to reach the file only now, so both results count. release() hands
    // the file over to fclose, which ends its use even on failure, and keeps FilePtr from closing
    // it twice.
    if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) {
        return fail(std::string("failed to write the download"));
    }
    // With an empty 200 reply the sink has accepted no chunk, so Started is sent here and the
    // listener still sees it before Finished.
    if (!started) on_event(started_message(content_length(*response)));
    return {};
}

}  // namespace

Result<AvailableUpdate> read_release(std::string_view body) {
    const json::SourceText source(body, release_rules);
    auto document = source.parse();
    if (!document || document->kind != json::TextNode::Kind::object)
        return fail(std::string("invalid release document: not a JSON object"));
    AvailableUpdate update;
    auto version = text_member(*document, "version", true);
    if (!version) return fail(version.error());
    auto url = text_member(*document, "url", true);
    if (!url) return fail(url.error());
    auto signature = text_member(*document, "signature", true);
    if (!signature) return fail(signature.error());
    // Only checks the kinds: a number in "notes" rejects the document, whereas absent or null is
    // accepted. The values are read again below by optional_text, which keeps absent distinct from
    // empty.
    for (const char* key : {"notes", "pub_date"}) {
        if (auto value = text_member(*document, key, false); !value) return fail(value.error());
    }
    update.version = std::move(*version);
    update.url = std::move(*url);
    update.signature = std::move(*signature);
    update.body = optional_text(*document, "notes");
    update.date = optional_text(*document, "pub_date");
    update.raw_json = document->to_ordered_json();
    return update;
}

// Both ends are judged. A step from https down to http is refused outside the loopback exception,
// and that exception needs both hosts to be local, so a loopback http feed cannot send the
// download on to an outside https host.
bool redirect_allowed(const core::http::Address& from, const core::http::Address& to,
                      bool loopback_feed) {
    if (to.has_user_info) return false;
    if (from.scheme == "https" && to.scheme == "https") return true;
    return loopback_feed && is_loopback_host(from.host) && is_loopback_host(to.host);
}

bool first_address_allowed(const core::http::Address& address, bool loopback_feed) {
    if (address.has_user_info) return false;
    if (address.scheme == "https") return true;
    return loopback_feed && is_loopback_host(address.host);
}

InstallRoots install_roots_from_environment() {
    InstallRoots roots;
    if (const char* home = std::getenv("HOME"); home && *home) roots.home = home;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) roots.data_home = data;
    return roots;
}

bool is_per_user_install(const fs::path& program, const InstallRoots& roots) {
    std::error_code error;
    // Links are resolved first, so a link below the user's folder that leads to a system-wide
    // program is judged by where the program really is.
    const auto file = fs::weakly_canonical(program, error);
    if (error || !fs::is_regular_file(file, error)) return false;
    const auto folder = file.parent_path();
    const bool under_root = (!roots.home.empty() && inside(folder, roots.home / ".local")) ||
                            inside(folder, roots.data_home);
    // The folder must be writable too, because install_program creates its staged file there and
    // renames it within that folder.
    return under_root && ::access(folder.c_str(), W_OK) == 0 && ::access(file.c_str(), W_OK) == 0;
}

UpdaterConfig updater_config(std::string_view public_key, std::string_view version) {
    using host::hosted::Service;
    UpdaterConfig config;
    config.endpoint = host::hosted::base(Service::release_feed);
    config.loopback_feed = host::hosted::is_test_base(Service::release_feed);
    config.public_key = std::string(public_key);
    // The key can be replaced only when test seams are built in and the feed is a loopback test
    // one; with a regular feed the variable has no effect.
    if (core::test_seams_enabled && config.loopback_feed) {
        const std::string variable(test_public_key_variable);
        if (const char* key = std::getenv(variable.c_str()); key && *key) config.public_key = key;
    }
    config.current_version = std::string(version);
    config.program = core::current_executable();
    config.per_user_install = is_per_user_install(config.program, install_roots_from_environment());
    return config;
}

// With version 1.4.2, "{{current_version}}.json" becomes "1.4.2.json"; an endpoint without
// placeholders comes back unchanged.
std::string feed_address(std::string_view endpoint, std::string_view current_version) {
    std::string address(endpoint);
    replace_all(address, "{{target}}", update_target);
    replace_all(address, "{{arch}}", update_arch);
    replace_all(address, "{{current_version}}", current_version);
    return address;
}

Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterConfig& config) {
    if (config.endpoint.empty()) return std::nullopt;
    const bool secure = text::starts_with_ignoring_ascii_case(config.endpoint, "https://");
    const bool loopback = config.loopback_feed && config.endpoint.starts_with("http://");
    if (!secure && !loopback) return fail(std::string(insecure_endpoint_message));
    // Comes after the scheme check, so an insecure endpoint is reported even where no update could
    // be installed. A missing key or an install that is not per-user gives no update, not an
    // error, and sends no request.
    if (config.public_key.empty() || !config.per_user_install) return std::nullopt;

    auto current = parse_semantic_version(config.current_version);
    if (!current) return fail(current.error());
    core::http::Request request;
    request.url = feed_address(config.endpoint, config.current_version);
    request.headers.push_back({"Accept", "application/json"});
    auto response = core::http::send(request);
    if (!response) return fail(std::move(response.error()).context("update check failed: "));
    if (response->status == 204) return std::nullopt;
    if (response->status != 200) {
        return fail("update check failed: " + core::http::status_text(response->status));
    }
    auto body = response->read_body();
    if (!body) return fail(std::move(body.error()).context("update check failed: "));
    auto update = read_release(*body);
    if (!update) return fail(update.error());
    auto offered = parse_semantic_version(update->version);
    if (!offered) return fail(std::move(offered.error()).context("invalid release document: "));
    // Strictly greater: for a current 1.4.2, an offered 1.4.2 or 1.4.1 gives no update.
    if (compare_versions(*offered, *current) != std::strong_ordering::greater) return std::nullopt;
    update->current_version = config.current_version;
    return std::move(*update);
}

Result<void> install_program(const fs::path& package, const fs::path& program) {
    struct stat old_state {};
    if (::stat(program.c_str(), &old_state) != 0 || !S_ISREG(old_state.st_mode)) {
        return fail("failed to install the update: the program file is missing");
    }
    // Staged in the program's own folder, because rename works only within one file system and
    // would fail across two.
    std::string staged =
        (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
    core::Handle<int, &::close, -1> out(::mkstemp(staged.data()));
    if (!out) return fail("failed to install the update: " + core::error_text(errno));
    // Callers build the text from errno before the call, so unlink cannot overwrite it. Until the
    // rename, dropping the staged file leaves the old program as it was.
    auto discard = [&](std::string why) -> Result<void> {
        ::unlink(staged.c_str());
        return fail("failed to install the update: " + why);
    };
    std::ifstream in(package, std::ios::binary);
    if (!in) return discard("cannot read the download");
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const char* at = buffer.data();
        auto left = static_cast<std::size_t>(in.gcount());
        while (left > 0) {
            const auto written = ::write(out.get(), at, left);
            // write may take fewer bytes than asked or be interrupted by a signal. The loop goes
            // on from where it stopped: after 40000 of 65536 bytes, the next call gets the
            // remaining 25536.
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return discard(core::error_text(errno));
            at += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    if (in.bad()) return discard("cannot read the download");
    // mkstemp creates the file with mode 0600, so without the copied bits the new program could
    // not be started. fsync comes before the rename so that the program's name does not lead to
    // data lost in a crash.
    if (::fchmod(out.get(), old_state.st_mode & 07777) != 0 || ::fsync(out.get()) != 0) {
        return discard(core::error_text(errno));
    }
    if (::close(out.release()) != 0) return discard(core::error_text(errno));
    // The one step that changes the install: the old program or the new one, never a mix.
    if (::rename(staged.c_str(), program.c_str()) != 0) return discard(core::error_text(errno));
    core::Handle<int, &::close, -1> folder(::open(program.parent_path().c_str(), O_RDONLY));
    // Makes the rename itself durable. Its result is ignored, because the new program is already
    // in place.
    if (folder) (void)::fsync(folder.get());
    return {};
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const std::size_t end = trusted_comment.find_first_of(" \t", at);
        const std::string_view token =
            trusted_comment.substr(at, end == std::string_view::npos ? end : end - at);
        // Whole tokens are compared, so "version:1.2.30" does not pass for version 1.2.3; two
        // separators in a row yield an empty token, which matches nothing.
        if (token == wanted) return true;
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

Result<void> download_and_install(const UpdaterConfig& config, const AvailableUpdate& update,
                                  const UpdateListener& on_event) {
    // Key, signature and version are checked before the network is used, so an unusable release
    // costs no download.
    auto key = parse_minisign_key(config.public_key);
    if (!key) return fail(key.error());
    auto signature = parse_minisign_signature(update.signature);
    if (!signature) return fail(signature.error());
    // The signature binds its trusted comment; naming the version makes an older package,
    // however validly signed, useless under a newer number (no downgrade, no replay).
    if (!names_version(signature->trusted_comment, update.version)) {
        return fail(fmt::format("the update's signature is not for version {}", update.version));
    }
    // Lives until the function returns, so the package is still there for the install and is
    // removed on failure as well.
    auto scratch = ScratchFolder::create();
    if (!scratch) return fail(scratch.error());
    const auto package = scratch->path() / "package";
    if (auto got = download(update.url, package, config.loopback_feed, on_event); !got) {
        return got;
    }
    // Also proves the trusted comment, whose version was read above while still unverified, so the
    // install must not come before this step.
    if (auto verified = verify_minisign_file(*key, *signature, package); !verified) {
        return verified;
    }
    if (auto installed = install_program(package, config.program); !installed) return installed;
    // Only now: the page offers "Restart" on it.
    on_event({{"event", "Finished"}});
    return {};
}

Result<nlohmann::ordered_json> Updater::check() {
    // Runs without the lock, so a slow feed does not block close or installed.
    auto update = check_for_update(m_config);
    if (!update) return fail(update.error());
    if (!*update) return ordered_json(nullptr);
    ordered_json record;
    std::lock_guard lock(m_mutex);
    const auto rid = m_next_rid++;
    record["rid"] = rid;
    record["currentVersion"] = (*update)->current_version;
    record["version"] = (*update)->version;
    record["date"] = (*update)->date ? ordered_json(*(*update)->date) : ordered_json(nullptr);
    record["body"] = (*update)->body ? ordered_json(*(*update)->body) : ordered_json(nullptr);
    record["rawJson"] = (*update)->raw_json;
    // Stays until close removes it, so a failed install can be tried again with the same number.
    m_updates.emplace(rid, std::move(**update));
    return record;
}

Result<void> Updater::download_and_install(std::uint64_t rid, const UpdateListener& on_event) {
    AvailableUpdate update;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_updates.find(rid);
        if (it == m_updates.end()) return fail(fmt::format("resource id {} is invalid", rid));
        if (m_busy) return fail(std::string(update_in_progress_message));
        m_busy = true;
        // A copy, so that close can drop the entry while the download runs.
        update = it->second;
    }
    // Clears the busy flag on every way out, exceptions included. It is created only after the
    // flag is set, so a refused call does not clear the flag of the running one.
    struct Release {
        Updater& self;
        ~Release() {
            std::lock_guard lock(self.m_mutex);
            self.m_busy = false;
        }
    } release{*this};
    auto done = platform::download_and_install(m_config, update, on_event);
    if (done) {
        std::lock_guard lock(m_mutex);
        // Set before the busy flag falls, so whoever finds the updater idle after a success also
        // sees it as installed.
        m_installed = true;
    }
    return done;
}

// Returns false for an unknown number or one already closed; a running install is not stopped.
bool Updater::close(std::uint64_t rid) {
    std::lock_guard lock(m_mutex);
    return m_updates.erase(rid) > 0;
}

bool Updater::installed() const {
    std::lock_guard lock(m_mutex);
    return m_installed;
}

}  // namespace velmora::platform
