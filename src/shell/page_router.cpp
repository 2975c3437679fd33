/*
 * Takes one call from the page, checks its arguments, does the work and hands the outcome to the
 * call's resolver. `route` deals itself with the calls whose answer comes later or must come in a
 * set order (dialog, updater, restart), and turns what `answer` returns for the rest into the
 * reply. Updater work passes through `in_background` and captures the shared updater, not the
 * router, so it can outlast this object. Listener records stay in `m_events`, which `answer`
 * changes and `deliver_event` reads, both on the main thread.
 */
#include "shell/page_router.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/json.hpp"
#include "shell/access_rules.hpp"
#include "shell/bridge_protocol.hpp"

namespace velmora::shell {

namespace {

// Null stands both for a missing key and for an `object` that is not a JSON object, so callers can
// chain lookups without testing types first. The pointer leads into `object` and must not outlive
// it.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Result<std::string> text_arg(const nlohmann::json& args, std::string_view key,
                             std::string_view command) {
    // A missing argument and one of the wrong type get the same message, which names the key and
    // the command.
    const auto* value = member(args, key);
    if (!value || !value->is_string()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: expected a string");
    }
    return value->get<std::string>();
}

Result<std::uint64_t> id_arg(const nlohmann::json& args, std::string_view key,
                             std::string_view command) {
    const auto* value = member(args, key);
    // A floating-point 2.0 is refused, as it is not stored as an integer. The sign test reads the
    // number as signed 64-bit, so 9223372036854775808 (2^63) comes out negative and is refused
    // too; the largest id accepted is 2^63 - 1.
    if (!value || !value->is_number_integer() || value->get<std::int64_t>() < 0) {
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: expected a non-negative integer");
    }
    return value->get<std::uint64_t>();
}

// {kind: "Any"} listens everywhere; a labelled target ({kind, label}) listens to one window.
std::string target_label(const nlohmann::json& args) {
    const auto* target = member(args, "target");
    if (!target) return {};
    if (target->is_string()) return target->get<std::string>();
    const auto* label = member(*target, "label");
    return label && label->is_string() ? label->get<std::string>() : std::string();
}

// An absent value becomes JSON null, so an event emitted without a payload still reaches its
// listeners with a `payload` member.
nlohmann::ordered_json ordered(const nlohmann::json* value) {
    return value ? json::rebuild<nlohmann::ordered_json>(*value) : nlohmann::ordered_json();
}

// Background work answers the page even when something throws.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
    // The failure returned in the catch block converts to whatever result type `work` has, so
    // callers handle a thrown error and a returned one in the same way. Without this a throw would
    // leave the task before its resolver was called.
    try {
        return work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "WARNING: updater: %s\n", e.what());
        return fail(std::string(e.what()));
    }
}

}  // namespace

Result<void> check_file_paths(std::string_view command, const nlohmann::json& args,
                              const HandedPaths& handed) {
    // Just these two commands are checked here; any other passes whatever paths it carries.
    if (command != "stage_message_attachment" && command != "import_companion_avatar") return {};
    const auto* request = member(args, "request");
    const auto* path = request ? member(*request, "filePath") : nullptr;
    // Anything but a text is the decoder's to refuse.
    if (!path || !path->is_string()) return {};
    // The comparison is by exact text: if "/tmp/a.png" was handed out, "/tmp/./a.png" is refused
    // although it names the same file.
    const auto& text = path->get_ref<const std::string&>();
    if (handed.contains(text)) return {};
    return fail("The file was not chosen in this window: " + text);
}

std::uint64_t EventRegistry::listen(const std::string& event, std::string label,
                                    std::uint64_t handler) {
    // One counter serves all events and never steps back, so an id is not given out again after
    // `unlisten`. Registering the same handler twice makes two listeners, each with its own id and
    // each called.
    const auto id = m_next_id++;
    m_listeners[event].push_back(Listener{id, handler, std::move(label)});
    return id;
}

void EventRegistry::unlisten(std::string_view event, std::uint64_t id) {
    auto it = m_listeners.find(event);
    if (it == m_listeners.end()) return;
    // An unknown id removes nothing and is no error. The id must be given with the event it was
    // registered for, since other events' lists are not searched.
    std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
    // Dropping the emptied list keeps the map from holding on to names nobody listens to.
    if (it->second.empty()) m_listeners.erase(it);
}

std::vector<EventRegistry::Listener> EventRegistry::receivers(std::string_view event,
                                                              std::string_view label) const {
    // The listeners are copied out, so the result stays valid if the registry changes while the
    // caller goes through it.
    std::vector<Listener> out;
    auto it = m_listeners.find(event);
    if (it == m_listeners.end()) return out;
    for (const auto& listener : it->second) {
        // Sent to "main", an event reaches listeners labelled "main" and those with no label, but
        // not one labelled "other".
        if (label.empty() || listener.label.empty() || listener.label == label) {
            out.push_back(listener);
        }
    }
    return out;
}

PageRouter::PageRouter(WindowFacilities& window, host::AppContext app, core::Runtime* runtime,
                       std::shared_ptr<platform::Updater> updater)
    : m_window(window), m_app(std::move(app)), m_runtime(runtime), m_updater(std::move(updater)) {
    // The context has been moved into `m_app` by now, so the configuration must be read from there
    // and not from the `app` parameter.
    if (!m_updater) {
        m_updater = std::make_shared<platform::Updater>(
            platform::updater_config(m_app.updater_public_key, m_app.version));
    }
}

void PageRouter::in_background(core::Runtime::Task task) {
    // With a runtime this returns before the task is done, and the task's resolver is called from
    // the runtime's side. Without one, the resolver has been called by the time this returns.
    if (m_runtime) {
        m_runtime->spawn(std::move(task));
    } else {
        task();
    }
}

void PageRouter::check_for_update(host::Resolver resolve) {
    // The lambda owns its share of the updater and the resolver, so nothing it uses hangs on the
    // router. It is mutable so that the captured resolver can be called as a non-const object.
    in_background([updater = m_updater, resolve = std::move(resolve)]() mutable {
        auto update = guarded([&] { return updater->check(); });
        resolve(update ? host::success_answer(
                             update->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                       : host::error_answer(update.error()));
    });
}

void PageRouter::download_and_install(const nlohmann::json& args, host::Resolver resolve) {
    constexpr std::string_view key = "plugin:updater|download_and_install";
    // Both arguments are checked before any work is queued, so a bad call is answered at once on
    // the main thread and no channel message is sent for it.
    auto rid = id_arg(args, "rid", key);
    if (!rid) return resolve(host::error_answer(rid.error()));
    const auto* on_event = member(args, "onEvent");
    auto channel = on_event ? channel_reference(*on_event) : std::nullopt;
    if (!channel) {
        return resolve(host::error_answer("invalid args `onEvent` for command `" +
                                          std::string(key) + "`: expected a channel"));
    }
    // The script sink is fetched here, on the main thread, and then used from the task; the window
    // itself is not touched in the background.
    in_background([updater = m_updater, rid = *rid, channel = *channel,
                   send = m_window.page_script_sink(), resolve = std::move(resolve)]() mutable {
        // Numbers the channel's messages from 0. After three progress messages, numbered 0, 1 and
        // 2, the end script carries 3, which is also the count of messages sent.
        std::uint64_t index = 0;
        auto done = guarded([&] {
            return updater->download_and_install(rid, [&](const nlohmann::ordered_json& message) {
                send(channel_script(channel, index++, message));
            });
        });
        // The end script goes out on failure as well, and before the answer, so the channel is
        // closed off by the time the call settles.
        send(channel_end_script(channel, index));
        resolve(done ? host::success_answer("null") : host::error_answer(done.error()));
    });
}

void PageRouter::deliver_event(core::MainThread, std::string_view event, std::string_view label,
                               const nlohmann::ordered_json& payload) {
    // This walks a copy of the list, so a callback that adds or removes listeners cannot upset the
    // loop; a listener removed meanwhile is still called this once.
    for (const auto& listener : m_events.receivers(event, label)) {
        nlohmann::ordered_json message;
        message["event"] = event;
        message["id"] = listener.id;
        message["payload"] = payload;
        m_window.call_back(listener.handler,
                           message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

void PageRouter::route(core::MainThread on_main, std::string_view key, const nlohmann::json& args,
                       host::Resolver resolve) {
    if (key == "plugin:dialog|open") {
        const auto* options = member(args, "options");
        // The dialog options may be nested under `options` or given directly as the arguments.
        // Anything but an object under `options` falls back to the whole argument object.
        m_window.open_dialog(options && options->is_object() ? *options : args, std::move(resolve));
        return;
    }
    if (key == "plugin:updater|check") return check_for_update(std::move(resolve));
    if (key == "plugin:updater|download_and_install") {
        return download_and_install(args, std::move(resolve));
    }
    if (key == "plugin:process|restart") {
        // The answer goes first: either way this page is about to go.
        resolve(host::success_answer("null"));
        // With an update installed the program is started again; with none, the call does no more
        // than close the window.
        if (m_updater->installed()) {
            m_window.restart_app();
        } else {
            m_window.close_window();
        }
        return;
    }
    // A failed result becomes an error answer. In a good one, invalid UTF-8 is replaced while
    // dumping, because the default handling would throw and leave the call unanswered.
    auto result = answer(on_main, key, args);
    if (result) {
        resolve(host::success_answer(
            result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    } else {
        resolve(host::error_answer(result.error()));
    }
}

Result<nlohmann::json> PageRouter::answer(core::MainThread on_main, std::string_view key,
                                          const nlohmann::json& args) {
    if (key == "plugin:event|listen") {
        auto event = text_arg(args, "event", key);
        if (!event) return fail(event.error());
        auto handler = id_arg(args, "handler", key);
        if (!handler) return fail(handler.error());
        // The listener's id is the answer; the page gives it back as `eventId` to stop listening.
        return m_events.listen(*event, target_label(args), *handler);
    }
    if (key == "plugin:event|unlisten") {
        auto event = text_arg(args, "event", key);
        if (!event) return fail(event.error());
        auto id = id_arg(args, "eventId", key);
        if (!id) return fail(id.error());
        m_events.unlisten(*event, *id);
        return nullptr;
    }
    if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
        auto event = text_arg(args, "event", key);
        if (!event) return fail(event.error());
        // For `emit_to`, a target without a text label also gives an empty label, so such an event
        // goes to every listener, as `emit` does.
        const std::string label = key == "plugin:event|emit_to" ? target_label(args) : "";
        deliver_event(on_main, *event, label, ordered(member(args, "payload")));
        return nullptr;
    }
    if (key == "plugin:resources|close") {
        // The updater's offered updates are the only resources the shell hands out.
        auto rid = id_arg(args, "rid", key);
        if (!rid) return fail(rid.error());
        // Unlike `unlisten`, closing an id the updater does not know is an error.
        if (m_updater->close(*rid)) return nullptr;
        return fail("resource id " + std::to_string(*rid) + " is invalid");
    }
    if (key == "plugin:opener|open_url") {
        auto url = text_arg(args, "url", key);
        if (!url) return fail(url.error());
        // The scope check must stay ahead of `open_url`, which hands the address to the system.
        if (!url_in_opener_scope(*url)) return fail(not_allowed_message(key));
        auto opened = m_window.open_url(*url);
        if (!opened) return fail(opened.error());
        return nullptr;
    }
    if (key == "plugin:app|version") return std::string(m_app.version);
    if (key == "plugin:app|name") return std::string(m_app.product_name);
    if (key == "plugin:app|identifier") return std::string(m_app.identifier);
    if (key == "plugin:window|title") return std::string(m_app.product_name);
    return fail("Command " + std::string(key) + " not found");
}

}  // namespace velmora::shell
