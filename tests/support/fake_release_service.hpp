#pragma once

// A stand-in for the platform service's release feed and its package downloads on 127.0.0.1.
// While it lives the updater's feed is pointed at it.

#include <memory>
#include <string>
#include <vector>

#include "host/hosted_testing.hpp"
#include "support/fake_http_server.hpp"

namespace velmora::testing {

class FakeReleaseService {
  public:
    static constexpr const char* package_path = "/downloads/velmora";

    FakeReleaseService();

    // The feed address with its placeholders, as a build would carry it.
    std::string endpoint() const;
    std::string package_url() const { return m_server.base_url() + package_path; }
    // The path a check from `current_version` asks for.
    static std::string feed_path(const std::string& current_version);

    // The feed's answer to a check from `current_version`: no update (204)...
    void offer_nothing(const std::string& current_version);
    // ... or this release document, or an error status.
    void offer(const std::string& current_version, const std::string& document);
    void offer_status(const std::string& current_version, int status);
    // A release document in the feed's shape, offering the package of this service.
    std::string release_document(const std::string& version, const std::string& signature,
                                 const std::string& notes = "Fixes and polish",
                                 const std::string& pub_date = "2026-12-01T08:00:00Z",
                                 const std::string& url = {}) const;

    // The package, whole; or with the connection dropped after `sent` of its bytes.
    void serve_package(std::string bytes);
    void serve_package_cut_short(std::string bytes, std::size_t sent);
    // A package of `size` bytes (its Content-Length), produced only as far as it is read.
    void serve_package_of_size(std::size_t size);
    // The package reply waits at the returned gate until the test opens it.
    std::shared_ptr<ReplyGate> hold_package(std::string bytes);

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }

  private:
    FakeHttpServer m_server;
    host::hosted::ScopedBase m_feed;
};

}  // namespace velmora::testing
