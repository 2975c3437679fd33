#pragma once

// A scripted HTTP server on 127.0.0.1 with a free port, for tests of provider exchanges. Replies
// are scripted per method and path; every request is recorded with its method, path, headers and
// raw body. Faults: dropping the connection before the status, a body cut short, any status
// code, a reply held until the test releases it or for a while, and a body far larger than a
// client may read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::testing {

// A gate a held reply waits at until the test opens it.
class ReplyGate {
  public:
    void release();
    // Blocks until a request reached the gate.
    void wait_reached();
    bool reached() const;

  private:
    friend class FakeHttpServer;
    void arrive_and_wait();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_reached = false;
    bool m_open = false;
};

struct FakeReply {
    enum class Fault { none, close_before_status, truncated_body };

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    Fault fault = Fault::none;
    // With `truncated_body`: the bytes sent of the announced body.
    std::size_t truncate_at = 0;
    // When set, `body` repeated out to this many bytes, produced as the client reads.
    std::size_t streamed_size = 0;
    std::shared_ptr<ReplyGate> gate;
    // When set, the body goes out one byte after each such pause, like a slow but live reply.
    std::chrono::milliseconds trickle{0};
    // When set, the reply echoes the request's credentials, as a careless provider's refusal
    // does: each "{key}" in `body` becomes the key sent (the Authorization value after its
    // scheme word, else the x-api-key or xi-api-key value), and a line "name: value" follows for
    // each of those headers.
    bool echo_key = false;
    // When set, nothing at all is sent for this long, like a model computing its whole reply.
    std::chrono::milliseconds hold{0};
    // When set, the body is what it makes of the request's body (`body` is ignored).
    std::function<std::string(const std::string& request_body)> answer;

    static FakeReply json(std::string body, int status = 200) {
        FakeReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static FakeReply huge(std::string piece, std::size_t size) {
        FakeReply reply = json(std::move(piece));
        reply.streamed_size = size;
        return reply;
    }
    static FakeReply fault_reply(Fault fault) {
        FakeReply reply;
        reply.fault = fault;
        return reply;
    }
};

// One part of a multipart/form-data upload, in the order sent.
struct FormField {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string value;

    bool operator==(const FormField&) const = default;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    // The request target as sent, before percent-decoding (`path` is decoded).
    std::string target;
    // A multipart upload's parts (its `body` stays empty: the parts are read instead).
    std::vector<FormField> form;

    std::optional<std::string> header(std::string_view name) const;
    bool has_header(std::string_view name) const { return header(name).has_value(); }
};

class FakeHttpServer {
  public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Scripts the reply to every request with this method and path (query excluded). Requests
    // without a script get 404 with an empty body.
    void on(const std::string& method, const std::string& path, FakeReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Bytes of streamed bodies handed to the connection so far.
    std::size_t streamed_bytes() const { return m_streamed->load(); }

  private:
    void handle(const std::string& method, const void* request, void* response, std::string body,
                std::vector<FormField> form);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, FakeReply> m_replies;
    std::vector<RecordedRequest> m_requests;
    std::shared_ptr<std::atomic<std::size_t>> m_streamed =
        std::make_shared<std::atomic<std::size_t>>(0);
};

// A port on 127.0.0.1 where nothing listens (connecting is refused).
int refused_port();

}  // namespace velmora::testing
