#pragma once

// The ChatGPT sign-in: the Codex program's device login, watched for the sign-in address and the
// one-time code, which the page shows ("oauth-device-code"); when the program ends, the outcome
// ("oauth-complete").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "host/app_handle.hpp"

namespace velmora::codex {

struct DeviceCodeFound {
    std::string url;
    std::string code;
};

// One output stream's scan: the address and code it read itself.
class LoginScan {
  public:
    // The pair, once, when this line completes it; a line that is not UTF-8 is passed over.
    std::optional<DeviceCodeFound> feed(std::string_view line);

  private:
    std::string m_url;
    std::string m_code;
    bool m_sent = false;
};

struct LoginTimes {
    std::chrono::milliseconds device_code{std::chrono::seconds(30)};
    // A device code stays valid for about 15 minutes.
    std::chrono::milliseconds login{std::chrono::minutes(20)};
    std::chrono::milliseconds settle{500};
};

std::string strip_ansi_escapes(std::string_view text);
bool find_auth_url(std::string_view text);
// Only the identity provider's own https address is handed to the browser.
bool may_open_login_url(std::string_view url);

Result<void> start_codex_oauth(host::AppHandle& app);
Result<void> run_codex_login(host::AppHandle& app, const LoginTimes& times);

}  // namespace velmora::codex
