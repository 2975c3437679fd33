#pragma once

// One call of the page and its answer, as the shells hand them over.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace velmora::host {

// The answer to one call: on success `body` is the result as JSON text; on failure it is the
// rejection value as JSON text (normally a JSON string holding the message).
struct Answer {
    bool ok = false;
    std::string body;
};

using Resolver = std::move_only_function<void(Answer)>;
using RawBytes = std::vector<std::uint8_t>;

// One call of the page, as the shell hands it over. The resolver answers exactly once.
struct Call {
    std::string name;
    using Payload = std::variant<nlohmann::json, RawBytes>;
    Payload payload = nlohmann::json::object();
    Resolver resolve;
};

Answer success_answer(std::string json_text);
Answer error_answer(std::string_view message);
template <std::same_as<Error> E>
Answer error_answer(const E& error) {
    return error_answer(error.message());
}

}  // namespace velmora::host
