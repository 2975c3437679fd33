#pragma once

// Writing long-term memory: the memory block of a reply, and the memory of a finished session.

#include <cstdint>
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
// The most characters (code points) of one stored memory text: a fact's key or value, a
// preference, an episode's summary, a relationship event; the rest is dropped the same way.
inline constexpr std::size_t memory_text_limit = 2000;

// "WARNING: <source> holds <count> <kind>; the first <limit> are kept, <count - limit> dropped"
// on standard error.
void warn_dropped(std::string_view source, std::size_t count, std::string_view kind,
                  std::size_t limit);

// The text cut to memory_text_limit characters, named on standard error when it was longer.
std::string capped_memory_text(std::string_view text, std::string_view source);

// (row id, text to embed)
using MemoryItem = std::pair<std::string, std::string>;

struct StoredMemoryItems {
    std::optional<MemoryItem> episode;
    std::vector<MemoryItem> facts;
    std::vector<MemoryItem> relationship_events;
};

// Trimmed, without leading "```json" and "```" fences and trailing "```" fences.
std::string clean_extraction_block(std::string_view block);

// Moves on with every clear or delete of memories, so that a reply's memory task started
// before one of them writes nothing after it.
std::uint64_t memory_generation();
void advance_memory_generation();

// The rows of one cleaned block, written in one transaction, then old episodes pruned. Nothing
// is written when memory writing is off in the settings, nor when `generation` is given and
// memories were cleared or deleted since it was read (checked inside the write).
Result<StoredMemoryItems> store_extracted_memory(
    db::Connection& db, std::string_view cleaned, const model::SettingsPayload& settings,
    std::optional<std::uint64_t> generation = std::nullopt);

// Embeds the items one after another: episode, facts, relationship events; the first that cannot
// reach the endpoint ends the run.
void embed_stored_items(const StoredMemoryItems& items, const model::SettingsPayload& settings,
                        db::Connection& db);

// The background task of a reply: store the block, then embed what it stored. Its only trace on
// failure is one line on standard error.
void process_inline_memory(std::string_view block, const db::Opener& opener,
                           const model::SettingsPayload& settings,
                           std::optional<std::uint64_t> generation = std::nullopt);

// The command: every write or embedding is done when it answers.
Result<void> record_session_memory(const db::Opener& opener,
                                   model::RecordSessionMemoryRequest request);

}  // namespace velmora::memory
