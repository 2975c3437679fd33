/*
 * Sends HTTP requests through libcurl and turns what happens into a Response or an Error. send()
 * wraps send_unredacted(), which sets up a handle, lets the callbacks fill an Exchange while
 * curl_easy_perform() runs, and then sorts the outcome; send() takes credentials out of replies
 * outside 2xx. The cancel flag and the test limits are atomics shared by all threads, while each
 * Exchange belongs to one call. Once cancel_all() has run, requests fail until resume_requests().
 * The rest builds requests, names statuses, resolves addresses and redacts texts.
 */
#include "core/http.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/handle.hpp"
#include "core/http_testing.hpp"
#include "core/text.hpp"

namespace velmora::core::http {
namespace {

// The state of one request, which curl's callbacks reach through their user pointer. It lives on
// send_unredacted()'s stack, so those pointers hold only while that call runs.
struct Exchange {
    Response response;
    std::size_t reply_limit = json_reply_limit;
    const BodySink* sink = nullptr;
    // Body bytes accepted so far, whether kept or handed to the sink; never above reply_limit,
    // which on_body() relies on when it subtracts.
    std::size_t received = 0;
    bool sink_stopped = false;
    // Tells the headers of the real reply from those of an interim one, so that only the blank
    // line after the former sets headers_done.
    bool in_final_headers = false;
    bool headers_done = false;
    bool over_limit = false;
    // When a byte last moved either way; the progress callback ends an exchange idle too long.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    std::optional<std::chrono::milliseconds> idle_limit;
    bool idle_timed_out = false;
};

// Loopback addresses never go through a proxy, whatever the proxy variables say: a local
// model's request carries its key too. The user's own exceptions still hold ("*" alone means
// none at all, so it stays alone).
std::string no_proxy_list() {
    constexpr std::string_view loopback = "localhost,127.0.0.0/8,::1";
    const char* own = std::getenv("no_proxy");
    if (own == nullptr || *own == '\0') own = std::getenv("NO_PROXY");
    if (own == nullptr || text::trim(own).empty()) return std::string(loopback);
    if (text::trim(own) == "*") return "*";
    return fmt::format("{},{}", loopback, own);
}

// Set once by cancel_all(); every transfer polls it.
std::atomic<bool> cancelled = false;

constexpr std::string_view cancelled_text = "request cancelled: the app is closing";
constexpr std::string_view out_of_time_prefix = "no reply within ";

std::chrono::milliseconds limit_or(const std::atomic<long long>& shortened,
                                   std::chrono::milliseconds standard) {
    const long long value = shortened.load();
    return value > 0 ? std::chrono::milliseconds(value) : standard;
}

// Curl calls this once for each header line, the status line and the closing blank line included.
// Any return other than the full size would end the transfer, so a line of no known form is passed
// over instead of refused.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) reply's headers are dropped with it.
        exchange.response.headers.clear();
        auto space = line.find(' ');
        // Reads the digits after the first space: "HTTP/1.1 103 Early Hints" gives 103, and a line
        // without a number gives 0.
        long code = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                 ++i) {
                code = code * 10 + (line[i] - '0');
            }
        }
        // 103 is interim, so the blank line after it does not count as the end of the headers; 200
        // and up is final, and so is a code below 100, such as the 0 of an unreadable line.
        exchange.in_final_headers = code >= 200 || code < 100;
        exchange.response.status = code;
    } else if (line.empty()) {
        if (exchange.in_final_headers) exchange.headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        exchange.response.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * count;
}

// Curl calls this for each piece of the body as it arrives. The piece goes either to the sink or
// into the response, and a piece that would pass the limit is refused whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Subtracting keeps the test from overflowing, since `received` never exceeds the limit: with
    // a limit of 10 and 8 received, a piece of 3 is over the 2 left and refused, while a piece of
    // 2 fits.
    if (length > exchange.reply_limit - exchange.received) {
        // Returning short makes curl stop reading at once.
        exchange.over_limit = true;
        return 0;
    }
    exchange.received += length;
    if (exchange.sink) {
        if (!(*exchange.sink)(exchange.response, std::string_view(data, length))) {
            exchange.sink_stopped = true;
            return 0;
        }
        return length;
    }
    exchange.response.body.append(data, length);
    return length;
}

// Curl calls this again and again during a transfer, also while nothing moves, which lets it
// notice both a cancel and a stall. A non-zero return ends the transfer with
// CURLE_ABORTED_BY_CALLBACK; idle_timed_out then tells the two causes apart.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    if (cancelled.load()) return 1;
    auto& exchange = *static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (down != exchange.last_down || up != exchange.last_up) {
        exchange.last_down = down;
        exchange.last_up = up;
        exchange.last_activity = now;
        return 0;
    }
    if (exchange.idle_limit && now - exchange.last_activity > *exchange.idle_limit) {
        exchange.idle_timed_out = true;
        return 1;
    }
    return 0;
}

std::string describe(CURLcode code, const char* detail) {
    if (detail != nullptr && *detail != '\0') return detail;
    return curl_easy_strerror(code);
}

void global_init() {
    static std::once_flag once;
    // curl_global_init has to run before the first handle is made and not in several threads at
    // once; call_once makes the other threads wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlPtr = Handle<CURL*, &curl_easy_cleanup>;
using HeaderListPtr = Handle<curl_slist*, &curl_slist_free_all>;

// Lets a test make an append fail: with the countdown at 2, the first call lowers it to 1 and
// appends, the second sees 1 and answers null, as curl does when memory runs out. At 0 the
// countdown is off.
curl_slist* append_header(curl_slist* list, const std::string& line) {
    auto& countdown = testing_state::appends_before_failure;
    if (countdown.load() > 0 && countdown.fetch_sub(1) == 1) {
        return nullptr;
    }
    return curl_slist_append(list, line.c_str());
}

}  // namespace

// Uses the largest unit that divides evenly: 120000 ms is "2 minutes", 90000 ms "90 seconds", 1500
// ms "1500 ms".
std::string duration_text(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    if (count % 60000 == 0) {
        return fmt::format("{} minute{}", count / 60000, count == 60000 ? "" : "s");
    }
    if (count % 1000 == 0) return fmt::format("{} seconds", count / 1000);
    return fmt::format("{} ms", count);
}

std::string model_out_of_time_text(std::chrono::milliseconds limit) {
    return fmt::format("the model did not answer within {}", duration_text(limit));
}

// Refuses what would break the header block: a CR or LF in a value would start a line of its own,
// and a colon or blank in a name would move where the name ends. Bytes from 0x80 up pass, since
// the characters are read as unsigned.
bool valid_header(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7f || c == ':') return false;
    }
    for (unsigned char c : value) {
        // Tab is allowed inside a field value; every other control character is not.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

// The exchange itself; send() takes the request's credentials out of a refusal's body.
static Result<Response> send_unredacted(const Request& request) {
    for (const auto& header : request.headers) {
        if (!valid_header(header.name, header.value)) {
            return fail(fmt::format("invalid value for header `{}`", header.name));
        }
    }
    if (cancelled.load()) return fail(ErrorKind::cancelled, std::string(cancelled_text));
    global_init();
    CurlPtr handle(curl_easy_init());
    if (!handle) return fail("failed to create an HTTP client");
    CURL* curl = handle.get();

    char detail[CURL_ERROR_SIZE] = {};
    Exchange exchange;
    exchange.reply_limit = request.reply_limit;
    exchange.idle_limit = request.idle_limit;
    if (request.body_sink) exchange.sink = &request.body_sink;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    // Without it curl may use signals for its time-outs, which does not go with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect comes back as the reply itself, so the request's headers are not sent on to
    // another host.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    // Progress is off by default, and on_progress() would then not be called: no cancel and no
    // idle limit.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(connect_timeout).count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keepalive_idle.count()));
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(keepalive_interval.count()));
    // The reply of an https proxy to CONNECT is not the provider's; it must never pass for it.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // A GET that carries a body goes the other way: it is set up as a POST whose method word is
    // then replaced. So is each method other than POST, with an empty body when it has none.
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        static const std::string no_body;
        // Curl keeps only a pointer to these bytes, so they must live until the transfer ends;
        // hence a reference to the request's own body or to a static, not a local copy.
        const std::string& body = request.body ? *request.body : no_body;
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        if (request.method != "POST") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    // A header that cannot be added fails the request: sent without it, it would go out
    // unauthenticated or mislabelled.
    HeaderListPtr list;
    auto append = [&](const std::string& line) {
        curl_slist* next = append_header(list.get(), line);
        if (next == nullptr) return false;
        (void)list.release();  // `next` is the same list, one entry longer
        list.reset(next);
        return true;
    };
    bool has_content_type = false;
    bool complete = true;
    for (const auto& header : request.headers) {
        has_content_type =
            has_content_type || text::equals_ignoring_ascii_case(header.name, "content-type");
        // "Name;" is curl's way to send a header with an empty value.
        complete = complete && append(header.value.empty() ? header.name + ";"
                                                           : header.name + ": " + header.value);
    }
    // A name with nothing after the colon removes curl's own header. Without this, curl may
    // announce a larger body with "Expect: 100-continue" and wait for the server's go-ahead before
    // sending it.
    complete = complete && append("Expect:");
    // Without a content type of its own curl would label a body as a form.
    if (request.body && !has_content_type) complete = complete && append("Content-Type:");
    if (!complete) return fail(describe(CURLE_OUT_OF_MEMORY, nullptr));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());

    const auto started = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(curl);
    long tunnel_status = 0;
    // Stays 0 when no proxy tunnel was tried. It is looked at before the result code, so a proxy's
    // 407 is reported as the proxy's refusal and not as some general network error.
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    if (tunnel_status != 0 && (tunnel_status < 200 || tunnel_status > 299)) {
        return fail(fmt::format("the proxy refused the tunnel ({})", status_text(tunnel_status)));
    }
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
        return std::move(exchange.response);
    }
    // Cancelled or out of time: the provider did not answer, whatever part of it arrived.
    if (code == CURLE_ABORTED_BY_CALLBACK && exchange.idle_timed_out) {
        return fail(
            fmt::format("the server sent nothing for {}", duration_text(*exchange.idle_limit)));
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return fail(ErrorKind::cancelled, std::string(cancelled_text));
    }
    // A connect that timed out is the network's failure; the whole limit spent is not. Once the
    // request went out (its connection and handshake done) only the whole limit can have run
    // out, even when curl's clock calls it a moment before ours does.
    curl_off_t sent_after = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &sent_after);
    if (code == CURLE_OPERATION_TIMEDOUT &&
        (sent_after > 0 || std::chrono::steady_clock::now() - started >= request.time_limit)) {
        return fail(ErrorKind::timed_out,
                    fmt::format("{}{}", out_of_time_prefix, duration_text(request.time_limit)));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return fail(describe(code, detail));
    // The final headers came in and the body then failed: the caller gets the status and headers,
    // with the reason in body_error. A body cut short this way still holds its first part, so it
    // is to be read through read_body() or body_or_empty().
    if (exchange.headers_done) {
        exchange.response.body_error =
            exchange.over_limit
                ? Error(ErrorKind::too_large,
                        fmt::format("reply body larger than {} bytes", exchange.reply_limit))
            : exchange.sink_stopped ? Error("reply body refused by its reader")
                                    : Error(describe(code, detail));
        return std::move(exchange.response);
    }
    return fail(describe(code, detail));
}

// Only raises the flag: running transfers stop at their next on_progress() call, and later ones
// are refused before they connect.
void cancel_all() {
    cancelled.store(true);
}

void resume_requests() {
    cancelled.store(false);
}

namespace testing_state {
std::atomic<int> appends_before_failure = 0;
// Limits in milliseconds that tests put in place of the standard ones; 0 keeps the standard.
std::atomic<long long> quick_limit_override = 0;
std::atomic<long long> overall_limit_override = 0;
std::atomic<long long> idle_limit_override = 0;
}  // namespace testing_state

std::chrono::milliseconds quick_exchange_limit() {
    return limit_or(testing_state::quick_limit_override, quick_time_limit);
}

std::chrono::milliseconds overall_exchange_limit() {
    return limit_or(testing_state::overall_limit_override, overall_time_limit);
}

std::chrono::milliseconds transfer_idle_limit() {
    return limit_or(testing_state::idle_limit_override, idle_time_limit);
}

// A body that broke off is an error here, so its first part is not taken for the whole.
Result<std::string> Response::read_body() const {
    if (body_error) return fail(*body_error);
    return body;
}

std::string Response::body_or_empty() const {
    return body_error ? std::string() : body;
}

// Names match in any case, and of repeated headers the first one's value is the answer.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (text::equals_ignoring_ascii_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

Request json_post(std::string url, std::string body, std::vector<Header> headers) {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::move(body);
    return request;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

// Pads to three digits: 404 gives "404 Not Found", and 7 is written "007" before the text for
// unknown codes.
std::string status_text(long status) {
    auto phrase = reason_phrase(status);
    return fmt::format("{:03} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

std::optional<Address> resolve_address(std::string_view base, std::string_view reference) {
    using UrlPtr = Handle<CURLU*, &curl_url_cleanup>;
    UrlPtr url(curl_url());
    if (!url) return std::nullopt;
    const std::string base_text(base);
    const std::string reference_text(reference);
    // Setting a second URL on the same handle resolves it against the first: a base path of /a/b
    // with the reference ../c gives /c, while a full address replaces the base altogether.
    if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    // Copies the part out, because curl allocates it and it has to go back through curl_free. A
    // part the address lacks gives nullopt.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        std::string text(value);
        curl_free(value);
        return text;
    };
    Address address;
    auto text = part(CURLUPART_URL);
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!text || !scheme || !host) return std::nullopt;
    address.text = std::move(*text);
    address.scheme = text::ascii_lower(*scheme);
    address.host = text::ascii_lower(*host);
    if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
    address.has_user_info = part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
    return address;
}

std::string redact_address(std::string_view url) {
    std::string_view rest = url;
    std::string out;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        out.append(rest.substr(0, scheme + 3));
        rest.remove_prefix(scheme + 3);
        // The authority ends at the first of these, so an "@" further on in a path is not taken
        // for user info; within it the last "@" counts, as a password may hold one.
        auto authority_end = rest.find_first_of("/?#");
        auto authority = rest.substr(0, authority_end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            rest.remove_prefix(at + 1);
        }
    }
    out.append(rest.substr(0, rest.find_first_of("?#")));
    return out;
}

namespace {

constexpr std::string_view redacted = "[redacted]";
// Shorter values are not taken out where they stand alone: they would take ordinary words with
// them, and no provider issues keys that short.
constexpr std::size_t shortest_own_secret = 8;

bool is_credential_header(std::string_view name) {
    for (std::string_view known :
         {"authorization", "proxy-authorization", "x-api-key", "xi-api-key", "api-key", "apikey"}) {
        if (text::equals_ignoring_ascii_case(name, known)) return true;
    }
    return false;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_token_char(char c) {
    return is_ascii_alnum(c) || std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

bool ends_value(char c) {
    return std::string_view(" \t\r\n\"',;&}").find(c) != std::string_view::npos;
}

// The search goes on behind the marker, so inserted text is not searched again. The length check
// also keeps out an empty value, which would match everywhere.
void replace_all(std::string& text, std::string_view value) {
    if (value.size() < shortest_own_secret) return;
    for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
        text.replace(at, value.size(), redacted);
        at += redacted.size();
    }
}

// Takes out what follows each `label` (any case): after "bearer" and a space, the token; after
// an api-key name, the value behind its colon or equals sign, quoted or not. One pass.
void redact_after(std::string& text, std::string_view label, bool bearer) {
    // Positions found in this copy are used on `text`, so both must be of equal length.
    const std::string lower = text::ascii_lower(text);
    std::string out;
    std::size_t copied = 0;
    std::size_t next = 0;
    for (auto at = lower.find(label); at != std::string::npos; at = lower.find(label, next)) {
        std::size_t end = at + label.size();
        next = end;
        auto skip = [&](std::string_view chars) {
            while (end < text.size() && chars.find(text[end]) != std::string_view::npos) ++end;
        };
        if (bearer) {
            skip(" \t");
            if (end == next) continue;  // "bearers", not a token
        } else {
            skip("\"' \t");
            // A name without a colon or equals sign is ordinary prose, such as "invalid api-key
            // given", and stays.
            if (end == text.size() || (text[end] != ':' && text[end] != '=')) continue;
            ++end;
            skip("\"' \t");
        }
        const std::size_t start = end;
        while (end < text.size() && (bearer ? is_token_char(text[end]) : !ends_value(text[end]))) {
            ++end;
        }
        next = end;
        if (end == start) continue;
        // Keeps everything up to the value: of api-key: "abc" the part through the opening quote
        // is copied, the marker stands for abc, and copying goes on at the closing quote.
        out.append(text, copied, start - copied);
        out += redacted;
        copied = end;
    }
    // Every replacement moves `copied` past a label, so 0 means nothing was found and the text
    // stays as it is.
    if (copied == 0) return;
    out.append(text, copied);
    text = std::move(out);
}

// The form a value takes inside a JSON string.
std::string json_escaped(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Works from the exact to the general: first the values this request sent, then whatever follows a
// telling label, which also catches credentials it did not send. The second step has no minimum
// length, so it takes out labelled keys that replace_all() leaves as too short.
std::string redact_credentials(std::string text, const Request& request) {
    for (const auto& header : request.headers) {
        if (!is_credential_header(header.name)) continue;
        std::string_view value = text::trim(header.value);
        // The value as sent, and the secret behind its scheme word ("Bearer sk-…").
        std::vector<std::string> forms{std::string(value)};
        // "Bearer abcdefgh1" yields two forms, the whole and "abcdefgh1". The whole goes first;
        // where the service repeats only the key, the second finds it.
        if (auto space = value.find(' '); space != std::string_view::npos) {
            forms.emplace_back(text::trim(value.substr(space + 1)));
        }
        // Loops over a copy, since push_back on `forms` may move its elements.
        for (const auto& form : std::vector<std::string>(forms)) {
            if (auto escaped = json_escaped(form); escaped != form) forms.push_back(escaped);
        }
        for (const auto& form : forms) replace_all(text, form);
    }
    for (const auto& secret : request.body_secrets) {
        replace_all(text, secret);
        if (auto escaped = json_escaped(secret); escaped != secret) replace_all(text, escaped);
    }
    redact_after(text, "bearer", true);
    redact_after(text, "api-key", false);
    redact_after(text, "api_key", false);
    redact_after(text, "refresh_token", false);
    return text;
}

// Replies in 2xx pass as they are. Every other status is redacted, 3xx included, since redirects
// are not followed and come back here as replies.
Result<Response> send(const Request& request) {
    auto response = send_unredacted(request);
    // A refusal's body becomes an error text the user sees; a provider may echo the key in it.
    if (response && (response->status < 200 || response->status > 299)) {
        response->body = redact_credentials(std::move(response->body), request);
        // Headers too: a service may echo the credential in one (WWW-Authenticate, a debug echo).
        for (auto& header : response->headers) {
            header.value = redact_credentials(std::move(header.value), request);
        }
    }
    return response;
}

}  // namespace velmora::core::http
