/*
 * Redirects the account service's base address to a local scripted server and builds the JSON body
 * of a successful sign-in.
 */
#include "support/fake_account_service.hpp"

#include <nlohmann/json.hpp>

namespace velmora::testing {

// m_server is declared before m_base, so it is already bound and its port known when base_url() is
// read here.
FakeAccountService::FakeAccountService()
    : m_base(host::hosted::Service::account_service, m_server.base_url()) {}

std::string FakeAccountService::auth_reply(const std::string& access_token,
                                           const std::string& refresh_token,
                                           std::int64_t expires_in, const std::string& user_id,
                                           const std::string& email) {
    const nlohmann::ordered_json reply{
        {"access_token", access_token},
        {"token_type", "bearer"},
        {"expires_in", expires_in},
        {"refresh_token", refresh_token},
        {"user", {{"id", user_id}, {"email", email}, {"role", "authenticated"}}}};
    return reply.dump();
}

}  // namespace velmora::testing
