/*
 * Builds call answers: success text passes through unchanged, while a failure message becomes a
 * JSON string.
 */
#include "host/call.hpp"

#include "core/json.hpp"

namespace velmora::host {

Answer success_answer(std::string json_text) {
    return {true, std::move(json_text)};
}

Answer error_answer(std::string_view message) {
    return {false, json::dump(json::Json(std::string(message)))};
}

}  // namespace velmora::host
