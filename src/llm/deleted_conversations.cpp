/*
 * Keeps a process-wide set of database path and conversation id pairs. The three public functions
 * build the same key and take the one mutex, so they may be called from several threads. Nothing
 * is written to disk.
 */
#include "llm/deleted_conversations.hpp"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace velmora::llm {
namespace {

struct Deleted {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>, std::less<>> ids;
};

Deleted& deleted() {
    // Built on first use, which the language makes thread-safe.
    static Deleted instance;
    return instance;
}

std::pair<std::string, std::string> key(const std::filesystem::path& db_path,
                                        std::string_view id) {
    // Paths are compared as spelled: two spellings of one file give two keys.
    return {db_path.string(), std::string(id)};
}

}  // namespace

void mark_conversation_deleted(const std::filesystem::path& db_path, std::string_view id) {
    auto& d = deleted();
    std::lock_guard lock(d.mutex);
    d.ids.insert(key(db_path, id));
}

void unmark_conversation_deleted(const std::filesystem::path& db_path, std::string_view id) {
    auto& d = deleted();
    std::lock_guard lock(d.mutex);
    d.ids.erase(key(db_path, id));
}

bool conversation_was_deleted(const std::filesystem::path& db_path, std::string_view id) {
    auto& d = deleted();
    std::lock_guard lock(d.mutex);
    return d.ids.contains(key(db_path, id));
}

}  // namespace velmora::llm
