// The argument decoder: the input, read as a call's payload, goes through every row of the
// command table with no managed state, so only the rows that need nothing stored run their
// handler; the record arguments that sit behind the state are decoded on their own as well.
//
// Nothing may leave the process: the handle below does nothing, keys go to a store in memory,
// and the smoke-test mode keeps the connection test away from the network.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "command/row.hpp"
#include "core/json.hpp"
#include "core/strict_reader.hpp"
#include "dispatch/command_table.hpp"
#include "harness.hpp"
#include "host/app_handle.hpp"
#include "host/state_registry.hpp"
#include "keyring/secret_store.hpp"
#include "keyring/secret_store_hook.hpp"
#include "memory_store.hpp"
#include "model/requests.hpp"
#include "model/settings.hpp"

namespace {

namespace command = velmora::command;
namespace host = velmora::host;
namespace json = velmora::json;
namespace keyring = velmora::keyring;

// A window that exists and is not focused, so the notification path runs to its end.
class QuietHandle final : public host::AppHandle {
  public:
    void emit(std::string_view, const nlohmann::ordered_json& payload) override {
        VELMORA_FUZZ_CHECK(!json::dump(payload).empty());
    }
    bool has_main_window() override { return true; }
    velmora::Result<bool> is_visible() override { return true; }
    velmora::Result<bool> is_minimized() override { return false; }
    velmora::Result<bool> is_focused() override { return false; }
    velmora::Result<void> unminimize() override { return {}; }
    velmora::Result<void> show() override { return {}; }
    velmora::Result<void> hide() override { return {}; }
    velmora::Result<void> set_focus() override { return {}; }
    velmora::Result<void> open(std::string_view) override { return {}; }
    void notify(std::string_view, std::string_view) override {}
    void restart() override {}
    void exit(int) override {}
    velmora::Result<std::filesystem::path> app_data_dir() override {
        return std::filesystem::path("/nonexistent/velmora-fuzz");
    }
};

velmora::fuzz::MemoryStore* install_store() {
    ::setenv("VELMORA_QA_MODE", "1", 1);
    auto store = std::make_unique<velmora::fuzz::MemoryStore>();
    velmora::fuzz::MemoryStore* raw = store.get();
    keyring::testing_hook::replace_secret_store(std::move(store));
    return raw;
}

// Decodes one record argument the way a table row does; what decodes writes back to JSON that
// decodes to the same record.
template <class Record>
void decode_record(std::string_view key, const command::CommandItem& item) {
    auto decoded = command::record<Record>(key).decode(item);
    velmora::fuzz::note(json::json_fields<Record>::name, decoded);
    if (!decoded) return;
    const std::string written = json::dump(json::encode(*decoded));
    auto reread = json::parse_bounded(written);
    VELMORA_FUZZ_CHECK(reread.has_value());
    auto again = json::decode<Record>(*reread);
    VELMORA_FUZZ_CHECK(again.has_value());
    VELMORA_FUZZ_CHECK(json::dump(json::encode(*again)) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmora::fuzz::MemoryStore* const store = install_store();
    static QuietHandle handle;
    static const host::StateRegistry no_state;
    store->clear();

    const auto text = velmora::fuzz::as_text(data, size);
    host::Call call;
    // What is not JSON arrives the way a binary payload would.
    if (auto payload = json::parse_bounded(text)) {
        call.payload = std::move(*payload);
    } else {
        call.payload = host::RawBytes(data, data + size);
    }
    const command::Context context{&handle, &no_state, nullptr};

    for (const auto& entry : velmora::dispatch::command_table()) {
        call.name = std::string(entry.name);
        const host::Answer answer = entry.invoke(entry.name, call, context);
        auto body = json::parse_bounded(answer.body);
        VELMORA_FUZZ_CHECK(body.has_value());
        VELMORA_FUZZ_CHECK(answer.ok || body->is_string());
        velmora::fuzz::note(entry.name, answer.ok ? "ok" : body->get<std::string>());
    }

    const command::CommandItem item{"fuzz_records", call, context};
    decode_record<velmora::model::SettingsPayload>("payload", item);
    decode_record<velmora::model::SendMessageRequest>("request", item);
    decode_record<velmora::model::RegenerateResponseRequest>("request", item);
    decode_record<velmora::model::CreateConversationRequest>("request", item);
    decode_record<velmora::model::StageAttachmentRequest>("request", item);
    return 0;
}
