/*
 * Runs the Codex program's device login and turns what it prints into two events: the sign-in
 * address with its code, then the outcome. One reader thread per output stream feeds lines to its
 * own LoginScan, and the first complete pair goes into a mutex-guarded Channel on which the
 * command waits. When the child has ended or its time is up, the exit status and the credential
 * file decide whether the login counts. The mode marker must be stored before success is
 * announced.
 */
#include "codex/device_login.hpp"

#include <glib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "codex/auth_file.hpp"
#include "codex/program.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "host/hosted.hpp"

namespace velmora::codex {
namespace {

bool is_alnum(char32_t c) {
    return g_unichar_isalnum(static_cast<gunichar>(c));
}

// The first https word of the line, without trailing punctuation.
std::optional<std::string> url_of(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size()) {
            std::size_t next = pos;
            // Decoding works on a copy of the position, so the character that ends the run stays
            // unread for the next loop.
            if (!text::is_white_space(text::next_code_point(line, next))) break;
            pos = next;
        }
        const std::size_t start = pos;
        while (pos < line.size()) {
            std::size_t next = pos;
            if (text::is_white_space(text::next_code_point(line, next))) break;
            pos = next;
        }
        const std::string_view word = line.substr(start, pos - start);
        if (word.size() >= 8 && word.starts_with("https://")) {
            // Drop trailing characters that are neither letters nor digits.
            std::size_t keep = 0;
            // `at` moves past each decoded character, so `keep` ends up just behind the last
            // letter or digit: a word ending in "/device)." is cut after "device".
            std::size_t at = 0;
            while (at < word.size()) {
                const char32_t c = text::next_code_point(word, at);
                if (is_alnum(c)) keep = at;
            }
            return std::string(word.substr(0, keep));
        }
    }
    return std::nullopt;
}

// The limits are in bytes, and one ASCII capital is required. "ABCD-1234" passes with 9 bytes;
// "sign-in" has a fitting length and a hyphen but no capital, so it fails. A space also fails,
// which rules out whole sentences.
bool is_device_code(std::string_view candidate) {
    if (candidate.size() < 6 || candidate.size() > 12) return false;
    if (candidate.find('-') == std::string_view::npos) return false;
    bool capital = false;
    std::size_t at = 0;
    while (at < candidate.size()) {
        const char32_t c = text::next_code_point(candidate, at);
        if (c != U'-' && !is_alnum(c)) return false;
        if (c >= U'A' && c <= U'Z') capital = true;
    }
    return capital;
}

// Readers hand their pair over here; the command waits on it.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<DeviceCodeFound> found;
    // Must equal the number of threads that Readers starts, or the wait could not tell that both
    // streams have ended.
    int readers_left = 2;
};

// The scan belongs to this stream alone, so the address and the code must arrive on the same one.
// Reading goes on after the pair is found, because a child whose pipe is no longer emptied would
// block on a full one.
void codex_login_output_reader(core::Fd stream, Channel& channel) {
    core::FdLineReader reader(stream.get());
    LoginScan scan;
    while (auto line = reader.next()) {
        auto found = scan.feed(*line);
        if (!found) continue;
        std::lock_guard lock(channel.mutex);
        // The first pair from either stream stays; the command may already have shown it.
        if (!channel.found) channel.found = std::move(*found);
        channel.changed.notify_all();
    }
    // Counting down under the lock that guards the wait condition keeps the wake-up from being
    // missed.
    std::lock_guard lock(channel.mutex);
    --channel.readers_left;
    channel.changed.notify_all();
}

// The credential file's bytes now, to tell whether the login wrote it.
std::optional<std::string> auth_file_snapshot() {
    auto path = codex_auth_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    // An unreadable file gives nullopt, which differs from an empty file's "", so a file that
    // first appears during the login counts as a change.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Used for failures after the wait for the login; run_codex_login then returns success, while
// earlier failures are returned as its own error.
void emit_failure(host::AppHandle& app, std::string_view message) {
    app.emit("oauth-complete", json::OrderedJson{{"error", message}, {"success", false}});
}

// Owns the reader threads: joined on every way out, after the child has been ended.
class Readers {
  public:
    Readers(core::ChildProcess& child, Channel& channel) : m_child(child) {
        m_threads[0] =
            std::thread(codex_login_output_reader, child.take_stdout(), std::ref(channel));
        m_threads[1] =
            std::thread(codex_login_output_reader, child.take_stderr(), std::ref(channel));
    }
    ~Readers() {
        // Must come before the joins: a reader returns when its stream ends, and a child still
        // running would hold the stream open and the join with it.
        m_child.kill();
        for (auto& thread : m_threads) thread.join();
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

  private:
    core::ChildProcess& m_child;
    std::thread m_threads[2];
};

}  // namespace

// Gathers the pair over several lines. A line with the address sets m_url, a later line
// "ABCD-1234" sets m_code and returns the pair, and from then on m_sent makes the result nullopt.
std::optional<DeviceCodeFound> LoginScan::feed(std::string_view line) {
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) return std::nullopt;
    const std::string clean = strip_ansi_escapes(line);
    if (find_auth_url(clean)) {
        if (auto url = url_of(clean)) m_url = std::move(*url);
    }
    // A code is accepted once an address has been seen, so code-like text printed earlier is
    // ignored; the first match is kept.
    if (!m_url.empty() && m_code.empty()) {
        const std::string_view candidate = text::trim(clean);
        if (is_device_code(candidate)) m_code = std::string(candidate);
    }
    if (m_url.empty() || m_code.empty() || m_sent) return std::nullopt;
    m_sent = true;
    return DeviceCodeFound{m_url, m_code};
}

// Removes sequences made of the escape byte, "[" and everything up to the next ASCII letter, so
// "ESC[1mABESC[0m" becomes "AB". An escape byte without "[" is dropped alone, and an unfinished
// sequence swallows the rest of the text.
std::string strip_ansi_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() &&
                   !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z')))
                ++j;
            i = j;  // the letter itself, or the end
        }
    }
    return out;
}

// A plain substring test that picks out lines worth parsing; whether the browser may open the
// address is decided in may_open_login_url.
bool find_auth_url(std::string_view text) {
    return text.find(host::hosted::base(host::hosted::Service::identity_provider)) !=
           std::string_view::npos;
}

bool may_open_login_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    const std::string base(host::hosted::IDENTITY_PROVIDER_BASE);
    // The base has to begin with the scheme, because its first eight characters are cut off
    // without a test.
    const std::string_view host = std::string_view(base).substr(scheme.size());
    if (!url.starts_with(scheme)) return false;
    std::string_view rest = url.substr(scheme.size());
    const std::size_t end = rest.find_first_of("/?#");
    // The part up to the first "/", "?" or "#" must match exactly, so a longer host name, a port
    // or a user name before "@" is refused. Without a delimiter the whole rest is compared.
    return rest.substr(0, end) == host;
}

Result<void> run_codex_login(host::AppHandle& app, const LoginTimes& times) {
    auto program = find_codex_binary();
    if (!program) return fail(std::string(binary_missing_for_login));
    // Taken before the child starts, as it could rewrite the file at once.
    const auto before = auth_file_snapshot();
    // Standard input is /dev/null: under the headless shell ours is the command stream.
    core::ChildLaunch launch{*program,           {"login", "--device-auth"}, {},
                             core::Stream::null, core::Stream::pipe,         core::Stream::pipe};
    auto child = core::ChildProcess::start(launch);
    if (!child) return fail(std::move(child.error()).context("Failed to start Codex: "));

    // Declared ahead of the readers so that it outlives them: their threads hold a reference to it
    // until joined.
    Channel channel;
    std::optional<int> exit_status;
    {
        Readers readers(*child, channel);
        DeviceCodeFound found;
        {
            std::unique_lock lock(channel.mutex);
            // Once both streams have ended no code can come, so the wait stops there.
            channel.changed.wait_for(lock, times.device_code, [&] {
                return channel.found.has_value() || channel.readers_left == 0;
            });
            // Cancelling is tested first, so that a shutdown is not reported as a timeout.
            if (!channel.found && core::children_cancelled())
                return fail(core::children_cancelled_error());
            if (!channel.found) return fail("Timed out waiting for device code from Codex");
            found = *channel.found;
        }
        app.emit("oauth-device-code", json::OrderedJson{{"code", found.code}, {"url", found.url}});
        // The code has been sent to the page by now, so a browser that does not open costs nothing
        // but convenience, and the result is dropped.
        if (may_open_login_url(found.url)) (void)app.open(found.url);
        auto waited = child->wait(core::Clock::now() + times.login);
        if (!waited && core::children_cancelled()) return fail(waited.error());
        // The status stays empty when the wait failed or the time ran out.
        if (waited && *waited) exit_status = **waited;
    }
    // By now the child has been ended and both readers joined.
    std::this_thread::sleep_for(times.settle);

    auto token = read_codex_auth_file();
    if (!token) {
        emit_failure(app, token.error().message());
        return {};
    }
    // A file left from an earlier sign-in is no proof that this one completed.
    if (exit_status != 0 && auth_file_snapshot() == before) {
        // An empty status also compares unequal to 0, so a login that ran out of time lands here
        // if the file's bytes are unchanged. If they did change, it still goes on to success.
        emit_failure(app, "The ChatGPT sign-in did not complete.");
        return {};
    }
    // Stored before the event, so that a status query made in answer to it already finds the
    // ChatGPT mode.
    if (auto stored = store_auth_mode_marker(); !stored) {
        emit_failure(app, "Could not save auth marker to keyring: " + stored.error().message());
        return {};
    }
    app.emit(
        "oauth-complete",
        json::OrderedJson{{"baseUrl", host::hosted::base(host::hosted::Service::chatgpt_backend)},
                          {"provider", "openai"},
                          {"success", true}});
    return {};
}

Result<void> start_codex_oauth(host::AppHandle& app) {
    return run_codex_login(app, LoginTimes{});
}

}  // namespace velmora::codex
