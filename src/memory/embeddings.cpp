/*
 * Turns text into vectors through OpenAI's embeddings endpoint and stores them for memory items.
 * embed_memory_item calls generate_embedding, which asks embeddings_available about the key before
 * request_embedding posts the text; read_embedding_reply then parses the body strictly. The kind
 * of an error steers the callers: unreachable means that sending failed, while not_found means
 * that embeddings are off or that the reply held no vector. The one state kept between calls is
 * the flag behind the single warning.
 */
#include "memory/embeddings.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/ids.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"
#include "core/warning.hpp"
#include "db/connection.hpp"
#include "db/memory_vectors.hpp"
#include "host/hosted.hpp"
#include "keyring/secrets.hpp"
#include "memory/vectors.hpp"

namespace velmora::memory {

namespace {

using json::Json;

constexpr std::string_view request_failed = "Embedding request failed: ";

// The list member of a reply record, by key or (array form) by position.
Result<const Json*> list_member(const json::StrictDocument& doc, const Json& record,
                                const std::string& at, std::string_view record_name,
                                std::string_view key) {
    // Will point into the parsed document, so the caller must keep that document alive while it
    // uses the list.
    const Json* value = nullptr;
    if (record.is_object()) {
        // A repeated key is refused before the lookup, because find would silently settle on one
        // of the values.
        if (doc.duplicated(json::pointer_child(at, key))) return fail(json::duplicate_field(key));
        auto it = record.find(std::string(key));
        if (it == record.end()) return fail(json::missing_field(key));
        value = &*it;
    } else if (record.is_array()) {
        // The array form must hold exactly one element, the list itself: [[1, 2]] passes, while []
        // and [[1], [2]] fail with different texts.
        if (record.size() > 1) {
            return fail(json::invalid_length(record.size(), "fewer elements in array"));
        }
        if (record.empty()) {
            return fail(
                json::invalid_length(0, "struct " + std::string(record_name) + " with 1 element"));
        }
        value = &record[0];
    } else {
        return fail(json::invalid_type(record, "struct " + std::string(record_name)));
    }
    if (!value->is_array()) return fail(json::invalid_type(*value, "a sequence"));
    return value;
}

// Follows the same two forms as list_member: under the root, "data" lies at /data in an object and
// at /0 in an array. The duplicate check of the nested items needs this exact path.
std::string child_pointer(const Json& record, const std::string& at, std::string_view key) {
    return record.is_object() ? json::pointer_child(at, key) : json::pointer_child(at, 0);
}

}  // namespace

Result<std::vector<float>> read_embedding_reply(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return fail(std::move(doc.error()));
    const Json& root = doc->value;
    auto data = list_member(*doc, root, "", "EmbeddingResponse", "data");
    if (!data) return fail(std::move(data.error()));
    const std::string data_at = child_pointer(root, "", "data");
    std::optional<std::vector<float>> first;
    // Every item is checked even after the first vector is found, so a malformed later item still
    // fails the whole reply.
    for (std::size_t i = 0; i < (*data)->size(); ++i) {
        const Json& item = (**data)[i];
        auto embedding =
            list_member(*doc, item, json::pointer_child(data_at, i), "EmbeddingData", "embedding");
        if (!embedding) return fail(std::move(embedding.error()));
        std::vector<float> vector;
        vector.reserve((*embedding)->size());
        for (const auto& number : **embedding) {
            if (!number.is_number()) return fail(json::invalid_type(number, "f32"));
            vector.push_back(static_cast<float>(number.get<double>()));
        }
        if (!first) first = std::move(vector);
    }
    // An empty data list and a first item with an empty vector end alike here; a later item that
    // has numbers does not stand in for an empty first one.
    if (!first || first->empty()) return fail(ErrorKind::not_found, "No embedding in response");
    return std::move(*first);
}

Result<std::vector<float>> request_embedding(std::string_view api_key, std::string_view input_text,
                                             std::optional<std::chrono::milliseconds> time_limit) {
    auto key = text::trim(api_key);
    if (key.empty()) {
        return fail("Embeddings require an OpenAI API key (OAuth tokens lack the required scope)");
    }
    // The cut comes before the blank test, so a text that opens with 8000 spaces counts as empty
    // even if words follow them.
    auto input = text::take_chars(input_text, embedding_input_limit);
    if (text::trim(input).empty()) return fail("Cannot generate an embedding for empty text");
    const Json body{{"input", std::string(input)}, {"model", std::string(embedding_model)}};
    auto request =
        core::http::json_post(host::hosted::base(host::hosted::Service::openai_api) + "/embeddings",
                              json::dump(body), {{"authorization", "Bearer " + std::string(key)}});
    if (time_limit) request.time_limit = *time_limit;
    auto response = core::http::send(request);
    // Only this failure gets the kind unreachable, on which embed_memory_item relies to tell its
    // caller to stop trying.
    if (!response) {
        return fail(ErrorKind::unreachable, std::string(request_failed) + response.error().message());
    }
    // The body may hold any bytes, so it is made valid UTF-8 before its first 200 characters go
    // into the message.
    if (response->status < 200 || response->status > 299) {
        return fail(
            fmt::format("Embedding API error ({}): {}", response->status,
                        text::take_chars(text::to_valid_utf8(response->body_or_empty()), 200)));
    }
    auto reply = response->read_body();
    if (!reply) return fail(std::move(reply.error()).context("Embedding response parse error: "));
    auto embedding = read_embedding_reply(*reply);
    // A reply without a vector keeps its own text and kind; only reading errors get the parse
    // prefix.
    if (!embedding && !embedding.error().is(ErrorKind::not_found)) {
        return fail(std::move(embedding.error()).context("Embedding response parse error: "));
    }
    return embedding;
}

bool embeddings_available(const model::SettingsPayload& settings) {
    // Both halves are needed: a key of the right kind can still be blank in the settings, and then
    // no request should be tried.
    if (keyring::chat_key_is_openai(settings) && !keyring::openai_chat_key(settings).empty()) {
        return true;
    }
    // Said once a run, not on every turn: memory still works, by its other rankings.
    static std::once_flag told;
    std::call_once(told, [] { core::warn("memory embeddings off", embeddings_skipped); });
    return false;
}

Result<std::vector<float>> generate_embedding(std::string_view text,
                                              const model::SettingsPayload& settings,
                                              std::optional<std::chrono::milliseconds> time_limit) {
    // The kind is not_found rather than unreachable, so embed_memory_item answers true for it and
    // its caller does not take the endpoint for down.
    if (!embeddings_available(settings)) {
        return fail(ErrorKind::not_found, std::string(embeddings_skipped));
    }
    return request_embedding(keyring::openai_chat_key(settings), text, time_limit);
}

bool embed_memory_item(const model::SettingsPayload& settings, std::string_view source_type,
                       std::string_view source_id, std::string_view text, db::Connection& db) {
    auto vector = generate_embedding(text, settings, item_embedding_time_limit);
    // Nothing is written on failure. A refused status or an unreadable reply still answers true,
    // since the next item may fare better; only an unreachable endpoint answers false.
    if (!vector) return !vector.error().is(ErrorKind::unreachable);
    const std::string embedding_json = embedding_to_json(*vector);
    bool no_row = false;
    // An item that already has a row keeps that row's id, so the write below renews it instead of
    // adding a second; otherwise a fresh UUID is made.
    auto existing = db::find_memory_vector_id(db, source_type, source_id, no_row);
    const std::string id = existing ? std::move(*existing) : ids::new_uuid_v4();
    // The row's new stamp tells every cached copy.
    (void)db::upsert_memory_vector(db, id, source_type, source_id, embedding_json);
    return true;
}

}  // namespace velmora::memory
