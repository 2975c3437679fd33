/*
 * Runs an httplib server on its own thread and answers from a table of scripted replies keyed by
 * method and path. Each routed request ends up in handle(), which records it, copies the matching
 * script under the mutex, and then plays it without the lock: gate, hold, fault, and last the
 * pacing of the body. Tests script and inspect from their own thread while handlers run, so the
 * table and the recorded requests share one mutex, and each gate has its own.
 */
#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include <httplib.h>

namespace velmora::testing {
namespace {

// Changes ASCII letters only, whatever the locale: "X-Api-Key" becomes "x-api-key".
std::string lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

// Gives -1 for a descriptor that is closed, is no IPv4 socket, or has no peer when the peer is
// asked for, so a caller can probe arbitrary numbers.
int socket_port(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0 || address.sin_family != AF_INET) return -1;
    return ntohs(address.sin_port);
}

// The server side of the connection from `remote_port`: shut it so the client sees the
// connection close before any byte of the reply.
void drop_connection(int server_port, int remote_port) {
    for (int fd = 3; fd < 65536; ++fd) {
        // Both ports must match in this direction. A client in the same process holds a socket
        // with the two swapped, and the listening socket has no peer, so neither is picked.
        // Shutting down rather than closing leaves the descriptor to httplib.
        if (socket_port(fd, false) == server_port && socket_port(fd, true) == remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace

void ReplyGate::release() {
    std::lock_guard lock(m_mutex);
    // The gate stays open from here on: later requests pass without waiting.
    m_open = true;
    m_cv.notify_all();
}

void ReplyGate::wait_reached() {
    std::unique_lock lock(m_mutex);
    // The flag is never reset, so this returns at once if a request arrived earlier.
    m_cv.wait(lock, [&] { return m_reached; });
}

bool ReplyGate::reached() const {
    std::lock_guard lock(m_mutex);
    return m_reached;
}

void ReplyGate::arrive_and_wait() {
    std::unique_lock lock(m_mutex);
    m_reached = true;
    // Test and handler wait on the same condition variable for different flags, so all waiters are
    // woken and each checks its own.
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_open; });
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Recorded names are already lower-cased, so only the wanted one needs it. With a repeated
    // header the first value wins.
    const auto wanted = lower(std::string(name));
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

FakeHttpServer::FakeHttpServer() : m_server(std::make_unique<httplib::Server>()) {
    // Writing to a connection the client has closed would otherwise end the whole test process.
    // The setting is process-wide.
    std::signal(SIGPIPE, SIG_IGN);
    auto route = [this](const std::string& method) {
        return [this, method](const httplib::Request& req, httplib::Response& res) {
            handle(method, &req, &res, req.body, {});
        };
    };
    m_server->Get(".*", route("GET"));
    // POST bodies are read here so a multipart upload keeps its parts in order.
    m_server->Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
        std::string body;
        std::vector<FormField> form;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    // Called at the start of each part, before its data. The data callback may run
                    // several times for one part, so it appends to the newest field.
                    form.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t size) {
                    form.back().value.append(data, size);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t size) {
                body.append(data, size);
                return true;
            });
        }
        handle("POST", &req, &res, std::move(body), std::move(form));
    });
    m_server->Put(".*", route("PUT"));
    m_server->Patch(".*", route("PATCH"));
    m_server->Delete(".*", route("DELETE"));
    // Binding happens before the thread starts, so the port is known and a failure throws here.
    // Listening blocks, hence the thread; the constructor then waits until the server runs.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("fake server could not bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::yield();
}

FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(m_mutex);
        // A handler still waiting at a gate would keep the server from stopping, so the gates open
        // first. The lock is dropped before stop() because running handlers may need it.
        for (auto& [key, reply] : m_replies) {
            if (reply.gate) reply.gate->release();
        }
    }
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string FakeHttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeReply reply) {
    std::lock_guard lock(m_mutex);
    // Scripting the same method and path again replaces the reply for later requests; a handler
    // already running keeps its own copy.
    m_replies[{method, path}] = std::move(reply);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

namespace {

std::vector<std::pair<std::string, std::string>> credential_headers(const RecordedRequest& r) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [name, value] : r.headers) {
        if (name == "authorization" || name == "x-api-key" || name == "xi-api-key") {
            found.emplace_back(name, value);
        }
    }
    return found;
}

void echo_credentials(std::string& body,
                      const std::vector<std::pair<std::string, std::string>>& credentials) {
    std::string key;
    for (const auto& [name, value] : credentials) {
        const auto space = value.find(' ');
        // The first credential header supplies the key: "Bearer abc" in authorization gives "abc",
        // while the other headers give their whole value.
        if (key.empty())
            key = name == "authorization" && space != std::string::npos ? value.substr(space + 1)
                                                                        : value;
    }
    for (auto at = body.find("{key}"); at != std::string::npos; at = body.find("{key}", at)) {
        body.replace(at, 5, key);
        // Continues after the inserted text, so a key that itself contains "{key}" is not expanded
        // again without end.
        at += key.size();
    }
    for (const auto& [name, value] : credentials) body += "\n" + name + ": " + value;
}

}  // namespace

void FakeHttpServer::handle(const std::string& method, const void* request, void* response,
                            std::string body, std::vector<FormField> form) {
    // The pointers are untyped because the header only forward-declares httplib's server class;
    // the routes pass exactly these two types.
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    RecordedRequest recorded{method, req.path, {}, std::move(body), req.target, std::move(form)};
    for (const auto& [name, value] : req.headers) {
        // httplib adds these itself; they did not come over the wire.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        recorded.headers.emplace_back(lower(name), value);
    }
    FakeReply reply;
    bool scripted = false;
    const auto credentials = credential_headers(recorded);
    // Copied because the record is moved into the list below, while an answer callback may still
    // need the body.
    const std::string request_body = recorded.body;
    {
        // Recording comes before the lookup, so unscripted requests are counted too. The lock ends
        // before any waiting, which lets a test call on() or requests() while a reply is held.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(recorded));
        if (auto it = m_replies.find({method, req.path}); it != m_replies.end()) {
            reply = it->second;
            scripted = true;
        }
    }
    if (reply.echo_key) echo_credentials(reply.body, credentials);
    if (reply.answer) reply.body = reply.answer(request_body);
    if (!scripted) {
        res.status = 404;
        return;
    }
    if (reply.gate) reply.gate->arrive_and_wait();
    if (reply.hold.count() > 0) std::this_thread::sleep_for(reply.hold);
    // A fault takes precedence over trickle, and trickle over streamed_size.
    switch (reply.fault) {
        case FakeReply::Fault::close_before_status:
            drop_connection(m_port, req.remote_port);
            res.status = 500;
            return;
        case FakeReply::Fault::truncated_body: {
            res.status = reply.status;
            auto body = reply.body;
            // The full size is announced but only the cut is sent. With a 10-byte body and
            // truncate_at 4, the client is promised 10 bytes and gets 4; a cut beyond the end is
            // limited to the body.
            auto cut = std::min(reply.truncate_at, body.size());
            res.set_content_provider(
                body.size(), reply.content_type,
                [body, cut](std::size_t, std::size_t, httplib::DataSink& sink) {
                    if (cut > 0) sink.write(body.data(), cut);
                    return false;
                });
            return;
        }
        case FakeReply::Fault::none:
            break;
    }
    if (reply.trickle.count() > 0) {
        res.status = reply.status;
        res.set_content_provider(
            reply.body.size(), reply.content_type,
            [body = reply.body, pause = reply.trickle](std::size_t offset, std::size_t,
                                                       httplib::DataSink& sink) {
                // httplib calls this again with a growing offset until the announced size is
                // reached, so "abc" takes three pauses.
                std::this_thread::sleep_for(pause);
                return sink.write(body.data() + offset, 1);
            });
        return;
    }
    if (reply.streamed_size > 0 && !reply.body.empty()) {
        res.status = reply.status;
        // The body is repeated into a block of at least 65536 bytes so that each write can be
        // large. It is shared because the provider runs after this function has returned.
        auto piece = std::make_shared<std::string>(reply.body);
        while (piece->size() < 65536) *piece += reply.body;
        res.set_content_provider(
            reply.streamed_size, reply.content_type,
            [piece, period = reply.body.size(), streamed = m_streamed](
                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // The block holds whole repeats, so the offset within one repeat finds the right
                // byte: for "abc", offset 4 starts at "b". The write then stops at the block's end
                // at the latest.
                const std::size_t start = offset % period;
                const std::size_t n = std::min(length, piece->size() - start);
                if (!sink.write(piece->data() + start, n)) return false;
                *streamed += n;
                return true;
            });
        return;
    }
    res.status = reply.status;
    // The plain reply is the one path that sends the scripted headers.
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.content_type);
}

int refused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Port 0 made the system choose a free port, which must be read before the socket closes. The
    // socket never listens, so nothing accepts connections there.
    int port = socket_port(fd, false);
    ::close(fd);
    return port;
}

}  // namespace velmora::testing
