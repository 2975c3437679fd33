#pragma once

// A stand-in for the hosted authentication service on 127.0.0.1: scripted replies to the
// sign-in and sign-up requests, every request recorded. While it lives the account client is
// pointed at it.

#include <cstdint>
#include <string>
#include <vector>

#include "host/hosted_testing.hpp"
#include "support/fake_http_server.hpp"

namespace velmora::testing {

class FakeAccountService {
  public:
    static constexpr const char* sign_in_path = "/auth/v1/token";
    static constexpr const char* sign_up_path = "/auth/v1/signup";

    FakeAccountService();

    void on_sign_in(FakeReply reply) { m_server.on("POST", sign_in_path, std::move(reply)); }
    void on_sign_up(FakeReply reply) { m_server.on("POST", sign_up_path, std::move(reply)); }

    // A successful sign-in reply in the service's shape.
    static std::string auth_reply(const std::string& access_token = "access-1",
                                  const std::string& refresh_token = "refresh-1",
                                  std::int64_t expires_in = 3600,
                                  const std::string& user_id = "user-1",
                                  const std::string& email = "ada@example.com");

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    std::string base_url() const { return m_server.base_url(); }

  private:
    FakeHttpServer m_server;
    host::hosted::ScopedBase m_base;
};

}  // namespace velmora::testing
