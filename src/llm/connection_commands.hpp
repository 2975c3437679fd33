#pragma once

// The two connection tests of the settings page: `check_connection` tests the saved settings and
// always answers a verdict; `test_api_connection` tests a record from the page and names a model.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/opener.hpp"
#include "model/settings.hpp"

namespace velmora::llm {

struct ConnectionCheckResult {
    bool success = false;
    std::string message;
};

struct ConnectionTestResult {
    bool ok = true;
    std::string provider;
    std::string model;
    std::string message;
};

ConnectionCheckResult check_connection_verdict(const db::Opener& opener);
Result<ConnectionCheckResult> check_connection(const db::Opener& opener);
Result<ConnectionTestResult> test_api_connection(model::SettingsPayload payload);

// The ids a GET /models reply lists, in order, or the reader's failure.
Result<std::vector<std::string>> read_models_reply(std::string_view body);

}  // namespace velmora::llm

namespace velmora::json {

template <>
struct json_fields<llm::ConnectionCheckResult> {
    using R = llm::ConnectionCheckResult;
    static constexpr std::string_view name = "ConnectionCheckResult";
    static constexpr auto fields = std::tuple{
        field("success", &R::success),
        field("message", &R::message),
    };
};

template <>
struct json_fields<llm::ConnectionTestResult> {
    using R = llm::ConnectionTestResult;
    static constexpr std::string_view name = "ConnectionTestResult";
    static constexpr auto fields = std::tuple{
        field("ok", &R::ok),
        field("provider", &R::provider),
        field("model", &R::model),
        field("message", &R::message),
    };
};

}  // namespace velmora::json
