/*
 * Renews the sign-in in one pass: read the credential file, post its refresh token, merge the
 * reply into the parsed JSON, then replace the file whole and hand back the new access token. Chat
 * turns come in through `refresh_codex_token`, which renews only when the token is due and can
 * fall back to the stored one; the command comes in through `refresh_auth_token`, which renews
 * regardless and reports a failure. Both hold `g_refresh_mutex` across the read, the exchange and
 * the write, because `refresh_codex_auth_file` takes no lock itself.
 */
#include "codex/token_refresh.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "codex/auth_file.hpp"
#include "core/handle.hpp"
#include "core/http.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "host/hosted.hpp"

namespace velmora::codex {
namespace {

// Two turns that find the token due together would each post the same refresh token; the
// identity provider may accept only the first, so renewals go one at a time.
std::mutex g_refresh_mutex;

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

// At most `limit` bytes, cut back to the start of a character.
std::string_view cut_on_char_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // `text[end]` is in range because the text is longer than `limit`. With a limit of 200 and a
    // two-byte character at bytes 199 and 200, byte 200 is a continuation byte, so `end` steps
    // back to 199 and the character is dropped whole.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Beside the file, mode 0600, flushed to disk, then renamed over it: a reader (the Codex program
// among them) sees the old file or the new one, never a part.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
    // The temporary file sits in the same folder because `rename` cannot cross file systems.
    // `mkostemp` overwrites the six X's in place, so `temp` holds the real name afterwards.
    std::string temp = (path.parent_path() / ".auth.json.XXXXXX").string();
    core::Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    // The error number is passed by value, so `errno` is read before `unlink` can change it.
    auto give_up = [&](int error_number) {
        ::unlink(temp.c_str());
        return fail(system_error_text(error_number));
    };
    if (::fchmod(fd.get(), 0600) != 0) return give_up(errno);
    // `write` may take only part of the text: what was taken is dropped from the front and the
    // rest tried again. An interrupted call consumed nothing and is simply repeated.
    while (!text.empty()) {
        const ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // Flushing and closing both come before the rename, so an error reported late by either still
    // leaves the old file in place.
    if (::fsync(fd.get()) != 0) return give_up(errno);
    if (!core::close_checked(fd)) return give_up(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
    return {};
}

std::int64_t expires_in_of(const json::Json& reply) {
    auto it = reply.find("expires_in");
    if (it != reply.end()) {
        // The unsigned test comes first because `is_number_integer` is true for unsigned values
        // too. A value too large for a signed 64-bit integer, a fraction or a string falls through
        // to the default of 3600 seconds.
        if (it->is_number_unsigned()) {
            if (it->get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(it->get<std::uint64_t>());
        } else if (it->is_number_integer()) {
            return it->get<std::int64_t>();
        }
    }
    return 3600;
}

std::int64_t saturating_expiry(std::int64_t now_ms, std::int64_t expires_in) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Comparing with the limit divided by 1000 keeps the multiplication below from overflowing. In
    // the ordinary case, now_ms 1,000,000 with expires_in 3600 gives 4,600,000; a sum past the
    // largest value stays at that value.
    if (expires_in > max / 1000) return max;
    if (expires_in < min / 1000) return min;
    const std::int64_t delta = expires_in * 1000;
    if (delta > 0 && now_ms > max - delta) return max;
    return now_ms + delta;
}

}  // namespace

std::string auth_file_text(const json::Json& file) {
    // Invalid UTF-8 is written as the replacement character instead of making `dump` throw; other
    // non-ASCII text is kept unescaped.
    return file.dump(2, ' ', false, json::Json::error_handler_t::replace);
}

Result<std::string> refresh_codex_auth_file(std::int64_t now_ms) {
    auto path = codex_auth_path();
    if (!path) return fail("No home dir");
    std::ifstream in(*path, std::ios::binary);
    if (!in) return fail(fmt::format("Could not read auth.json: {}", system_error_text(errno)));
    std::ostringstream raw;
    raw << in.rdbuf();
    auto parsed_file = parse_auth_text(raw.str());
    if (!parsed_file) return fail(std::move(parsed_file.error()).context("Invalid auth.json: "));
    json::Json file = std::move(*parsed_file);
    // `tokens` and `old_refresh` point into `file`, so `file` must not be moved or changed until
    // the request has been built from them.
    const json::Json* tokens = nullptr;
    if (file.is_object()) {
        if (auto it = file.find("tokens"); it != file.end() && it->is_object()) tokens = &*it;
    }
    const json::Json* old_refresh = nullptr;
    if (tokens != nullptr) {
        if (auto it = tokens->find("refresh_token"); it != tokens->end() && it->is_string()) {
            old_refresh = &*it;
        }
    }
    if (old_refresh == nullptr) return fail("No refresh_token in auth.json");

    json::Json body = {{"client_id", codex_client_id},
                       {"grant_type", "refresh_token"},
                       {"refresh_token", *old_refresh}};
    auto request = core::http::json_post(
        host::hosted::base(host::hosted::Service::identity_provider) + "/oauth/token",
        json::dump(body));
    // An identity provider quoting the token in its refusal must not put it in the error text.
    request.body_secrets.push_back(old_refresh->get<std::string>());
    // A sign-in exchange: silence is not waited out for the half hour a model gets.
    request.time_limit = core::http::quick_exchange_limit();
    auto sent = core::http::send(request);
    if (!sent) return fail(std::move(sent.error()).context("Token refresh request failed: "));
    if (sent->status < 200 || sent->status > 299) {
        return fail(fmt::format("Token refresh failed ({}): {}", sent->status,
                                cut_on_char_boundary(sent->body_or_empty(), 200)));
    }
    auto text = sent->read_body();
    if (!text) return fail(std::move(text.error()).context("Token refresh response parse error: "));
    // Changes `file` in memory only; a reply that is refused here leaves the file on disk as it
    // was.
    auto renewed = apply_refresh_reply(file, *text, now_ms);
    if (!renewed) return fail(std::move(renewed.error()));
    if (auto written = replace_file(*path, renewed->file_text); !written) {
        return fail(std::move(written.error()).context("Could not write auth.json: "));
    }
    return std::move(renewed->access_token);
}

Result<RenewedAuth> apply_refresh_reply(json::Json& file, std::string_view reply_text,
                                        std::int64_t now_ms) {
    // On JSON that is not an object `find` gives `end()`, so this one test covers that case too.
    // The checks on the reply all come before the first change to `file`.
    auto tokens = file.find("tokens");
    if (tokens == file.end() || !tokens->is_object()) return fail("No refresh_token in auth.json");
    auto parsed_reply = json::parse_bounded(reply_text);
    if (!parsed_reply) {
        return fail(std::move(parsed_reply.error()).context("Token refresh response parse error: "));
    }
    const json::Json reply = std::move(*parsed_reply);
    if (!reply.is_object()) return fail("No access_token in refresh response");
    auto access = reply.find("access_token");
    if (access == reply.end() || !access->is_string()) {
        return fail("No access_token in refresh response");
    }
    RenewedAuth renewed;
    renewed.access_token = access->get<std::string>();
    json::Json& out_tokens = *tokens;
    // A reply without a new refresh token leaves the old one in place for the next renewal.
    if (auto r = reply.find("refresh_token"); r != reply.end() && r->is_string()) {
        out_tokens["refresh_token"] = *r;
    }
    out_tokens["access_token"] = renewed.access_token;
    out_tokens["expires_at"] = saturating_expiry(now_ms, expires_in_of(reply));
    try {
        renewed.file_text = auth_file_text(file);
    } catch (const json::Json::exception& e) {
        return fail(fmt::format("Could not serialize auth.json: {}", e.what()));
    }
    return renewed;
}

Result<std::string> refresh_codex_auth_file() {
    return refresh_codex_auth_file(now_millis());
}

Result<std::string> refresh_codex_token() {
    // In any other mode, or when the mode cannot be loaded, the stored token is returned trimmed
    // and nothing is renewed.
    auto mode = load_oauth_secret(auth_mode_entry);
    if (!mode || text::trim(*mode) != chatgpt_mode) {
        auto token = load_oauth_secret(oauth_token_entry);
        if (!token) return fail(token.error());
        return std::string(text::trim(*token));
    }
    // Checked first without the lock, so a turn whose token is still good does not wait behind
    // another turn's renewal.
    if (!codex_token_due()) return read_codex_auth_file();
    std::lock_guard lock(g_refresh_mutex);
    // Another turn may have renewed it while this one waited.
    if (!codex_token_due()) return read_codex_auth_file();
    auto renewed = refresh_codex_auth_file();
    if (renewed) return renewed;
    fmt::print(stderr, "Token refresh failed: {}. Falling back to stored token.\n",
               renewed.error().message());
    std::fflush(stderr);
    return read_codex_auth_file();
}

Result<std::string> refresh_auth_token() {
    // Waits for a renewal already under way, then renews again without asking whether the token is
    // due. The answer is a fixed message, so the token itself does not reach the caller.
    std::lock_guard lock(g_refresh_mutex);
    auto renewed = refresh_codex_auth_file();
    if (!renewed) return fail(renewed.error());
    return std::string("Token refreshed successfully");
}

}  // namespace velmora::codex
