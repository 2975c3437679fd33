#pragma once

// Writing long-term memory: the memory block of a reply, and the memory of a finished session.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "db/opener.hpp"
#include "model/memory.hpp"
#include "model/settings.hpp"

namespace velmora::memory {

// The most items of one kind (facts, preferences, relationship events) taken from one memory
// block or one session record; the rest is dropped, and named on standard error. Each item is an
// upsert under the writer lock, and every embedding a request.
inline constexpr std::size_t memory_items_limit = 200;

// (row id, text to embed)
using MemoryItem = std::pair<std::string, std::string>;

struct StoredMemoryItems {
    std::optional<MemoryItem> episode;
    std::vector<MemoryItem> facts;
    std::vector<MemoryItem> relationship_events;
};

// Trimmed, without leading "```json" and "```" fences and trailing "```" fences.
std::string clean_extraction_block(std::string_view block);

// The rows of one cleaned block, written in one transaction, then old episodes pruned. Nothing
// is written when memory writing is off in the settings.
Result<StoredMemoryItems> store_extracted_memory(db::Connection& db, std::string_view cleaned,
                                                 const model::SettingsPayload& settings);

// Embeds the items one after another: episode, facts, relationship events; the first that cannot
// reach the endpoint ends the run.
void embed_stored_items(const StoredMemoryItems& items, const model::SettingsPayload& settings,
                        db::Connection& db);

// The background task of a reply: store the block, then embed what it stored. Its only trace on
// failure is one line on standard error.
void process_inline_memory(std::string_view block, const db::Opener& opener,
                           const model::SettingsPayload& settings);

// The command: every write or embedding is done when it answers.
Result<void> record_session_memory(const db::Opener& opener,
                                   model::RecordSessionMemoryRequest request);

}  // namespace velmora::memory
