#pragma once

// The one HTTP client of the back end (libcurl). Every call uses a fresh handle with the same
// fixed options: http and https only, no redirects, no "Expect: 100-continue", no signals,
// never verbose, TCP keep-alive probes. Nothing is streamed or retried.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/thread_contract.hpp"

namespace velmora::core::http {

// The most a JSON reply body may hold; more ends the read at once.
inline constexpr std::size_t json_reply_limit = std::size_t{64} << 20;
inline constexpr std::chrono::seconds connect_timeout{30};
// The whole exchange, connecting included. Replies are not streamed and a slow reasoning model
// can take many minutes before its first byte, so the bound is generous.
inline constexpr std::chrono::minutes overall_time_limit{30};
// overall_time_limit, unless a test shortened it.
std::chrono::milliseconds overall_exchange_limit();
// A peer that is gone is found by the connection's keep-alive probes, not by silence: a model
// computing its whole reply says nothing for minutes and is alive.
inline constexpr std::chrono::seconds keepalive_idle{30};
inline constexpr std::chrono::seconds keepalive_interval{15};
// For transfers whose bytes are meant to keep flowing (downloads): no byte in either direction
// for this long ends the exchange. A reply still arriving, however slowly, goes on.
inline constexpr std::chrono::minutes idle_time_limit{2};
// idle_time_limit, unless a test shortened it.
std::chrono::milliseconds transfer_idle_limit();
// The whole exchange of the quick checks a user waits for: connection tests and sign-in.
inline constexpr std::chrono::seconds quick_time_limit{30};
// quick_time_limit, unless a test shortened it.
std::chrono::milliseconds quick_exchange_limit();

struct Header {
    std::string name;
    std::string value;
};

struct Response;

// Takes a reply body piece by piece; `head` holds the status and headers already read. Answering
// false stops the transfer, which then counts as cut off.
using BodySink = std::function<bool(const Response& head, std::string_view chunk)>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // Credentials the body carries (a refresh token): redacted from a refusal as the keys in the
    // headers are.
    std::vector<std::string> body_secrets;
    // A reply body longer than this is not read further (the reply counts as cut off).
    std::size_t reply_limit = json_reply_limit;
    std::chrono::milliseconds time_limit = overall_exchange_limit();
    // Unset: silence is no failure (a model computing its reply); only the overall limit ends it.
    std::optional<std::chrono::milliseconds> idle_limit;
    // When set, the body goes here (for a download too large to hold) instead of into
    // `Response::body`; `reply_limit` still bounds the whole of it.
    BodySink body_sink;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;
    std::string body;
    // Set when a status arrived but the body could not be read whole (a reply cut off); of
    // kind too_large when the reply went past `Request::reply_limit`.
    std::optional<Error> body_error;

    // The whole body, or the failure that cut it off.
    Result<std::string> read_body() const;
    // The body as text, where an unreadable body counts as empty.
    std::string body_or_empty() const;
    std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and reads the reply whole. Fails, with a description, only when no status
// arrived: the request could not be built (bad address, a header with control characters),
// the server could not be reached, or the connection closed before the status. A status from
// a proxy refusing the tunnel is such a failure too, and so are the time limits (overall and
// idle) and cancellation, even after the status. The overall limit running out fails with
// kind timed_out (the idle limit and a connect that timed out do not: the network failed, not
// the wait), cancellation with kind cancelled.
Result<Response> send(const Request& request);

// "30 minutes", "20 seconds", "500 ms": a limit as a user reads it.
std::string duration_text(std::chrono::milliseconds limit);

// How a model call words its limit running out: the model was slow, not the network.
std::string model_out_of_time_text(std::chrono::milliseconds limit);

// Ends every request in flight and every later one with a failure, at once. For a process that
// is about to end and must not wait for a provider.
VELMORA_ANY_THREAD void cancel_all();
// Lets later requests through again after cancel_all() (a wind-down that was called off).
void resume_requests();

// A POST with a JSON text body and "content-type: application/json".
Request json_post(std::string url, std::string body, std::vector<Header> headers = {});

// The standard reason phrase of a status code, empty when the code has none.
std::string_view reason_phrase(long status);

// "404 Not Found"; "499 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

// The address without user-info and query, for texts a user may see.
std::string redact_address(std::string_view url);

// An http or https address taken apart by the same parser the client uses.
struct Address {
    std::string text;    // the whole address, normalised
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case; an IPv6 host keeps its brackets
    bool has_user_info = false;
};

// `reference` (a Location value: absolute, or relative to `base`) read against `base`. Nothing
// when either is not a well-formed http or https address.
std::optional<Address> resolve_address(std::string_view base, std::string_view reference);

// `text` without the request's own credentials (the values of its authorization and api-key
// headers, the secret behind a "Bearer ", and its body secrets), nor any "Bearer" token, api-key
// or refresh_token value it names: each becomes "[redacted]". send() applies it to the body and
// the header values of every reply outside 2xx.
std::string redact_credentials(std::string text, const Request& request);

// True when the name and value may go on the wire (no CR, LF or other control characters).
bool valid_header(std::string_view name, std::string_view value);

}  // namespace velmora::core::http
