#pragma once

// Building blocks of the command table: argument kinds, their decoding with the exact failure
// messages, their description for the manifest, and the wrapping of a plain handler into a table
// row. Each kind has `decode(item)` for the dispatcher and `describe()` for the manifest, so the
// manifest is read from the very rows that run.

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "host/app_handle.hpp"
#include "host/call.hpp"
#include "host/state_registry.hpp"

namespace velmora::command {

// Which thread a row's command runs on; the manifest names each row's lane.
// sync: on the thread that dispatches it (the window's), answered before the dispatcher returns;
// only a row that reads no state (`stateless`) may be sync, as it answers ahead of any ordered
// command queued before it. async: on a worker of the runtime's quick pool. held: on a worker of
// the held pool, for the commands that wait on a provider or a child process, so that however
// many of them wait, the quick commands still find a worker. ordered: on the serial lane's
// worker, one at a time in the order the calls came, for the commands that read or write keys (a
// locked keyring can keep one waiting for as long as its password prompt stays open) and the
// writes a later call builds on; while one of them is queued or running, every later async or
// held command that reads state waits behind it and then runs on its own pool (see `dispatch`).
enum class Runs { sync, async, held, ordered };

// What the dispatcher hands to argument decoding and handlers.
struct Context {
    host::AppHandle* app = nullptr;
    const host::StateRegistry* states = nullptr;
    core::Runtime* runtime = nullptr;
};

struct CommandItem {
    std::string_view command;
    const host::Call& call;
    const Context& context;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
// The same for a decoding failure, which keeps its kind.
template <std::same_as<Error> E>
Error invalid_args(std::string_view key, std::string_view command, const E& cause) {
    return cause.reworded(invalid_args(key, command, cause.message()));
}

// Looks the key up in the payload: the member, nullptr when absent, or the failure message.
Result<const json::Json*> payload_member(const CommandItem& item, std::string_view key);

namespace detail {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector_v = false;
template <class T>
inline constexpr bool is_vector_v<std::vector<T>> = true;
template <class T>
inline constexpr bool no_shape_v = false;

constexpr std::string_view missing_name(json::Missing missing) {
    return missing == json::Missing::optional ? "optional" : "defaulted";
}

}  // namespace detail

// Which JSON a shape describes: what a value decodes from, where a field may be absent, or what
// its encoding writes, where every field is there (an empty optional as null).
enum class Side { decoded, encoded };

// The manifest's description of the JSON a value of type T decodes from or encodes to: {"kind":
// "text" | "integer" | "number" | "boolean" | "json"}, {"kind": "optional" | "list", "of": ...},
// or {"kind": "record", "record": name, "fields": [{"key", kind..., "missing"?}]} where
// "missing" is given, on the decoded side, for a field that may be absent.
template <class T, Side side = Side::decoded>
json::OrderedJson value_shape() {
    using json::OrderedJson;
    if constexpr (std::is_same_v<T, std::string>) {
        return OrderedJson{{"kind", "text"}};
    } else if constexpr (std::is_same_v<T, bool>) {
        return OrderedJson{{"kind", "boolean"}};
    } else if constexpr (std::is_integral_v<T>) {
        return OrderedJson{{"kind", "integer"}};
    } else if constexpr (std::is_floating_point_v<T>) {
        return OrderedJson{{"kind", "number"}};
    } else if constexpr (std::is_same_v<T, json::Json> || std::is_same_v<T, json::OrderedJson> ||
                         std::is_same_v<T, json::RawJson>) {
        return OrderedJson{{"kind", "json"}};
    } else if constexpr (detail::is_optional_v<T>) {
        return OrderedJson{{"kind", "optional"},
                           {"of", value_shape<typename T::value_type, side>()}};
    } else if constexpr (detail::is_vector_v<T>) {
        return OrderedJson{{"kind", "list"}, {"of", value_shape<typename T::value_type, side>()}};
    } else if constexpr (json::JsonRecord<T>) {
        OrderedJson fields = OrderedJson::array();
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& field) {
                    using Member =
                        std::remove_cvref_t<decltype(std::declval<T&>().*(field.member))>;
                    OrderedJson entry{{"key", field.key}};
                    entry.update(value_shape<Member, side>());
                    if (side == Side::decoded && field.missing != json::Missing::required) {
                        entry["missing"] = detail::missing_name(field.missing);
                    }
                    fields.push_back(std::move(entry));
                };
                (one(f), ...);
            },
            json::json_fields<T>::fields);
        return OrderedJson{
            {"kind", "record"}, {"record", json::json_fields<T>::name}, {"fields", fields}};
    } else {
        static_assert(detail::no_shape_v<T>, "no manifest kind for this argument type");
    }
}

// Arguments the dispatcher supplies itself; the manifest marks them by kind, without a key.
struct StateArg {
    Result<std::reference_wrapper<const host::AppState>> decode(const CommandItem& item) const;
    json::OrderedJson describe() const { return {{"kind", "state"}}; }
};

struct AppArg {
    Result<std::reference_wrapper<host::AppHandle>> decode(const CommandItem& item) const {
        return std::ref(*item.context.app);
    }
    json::OrderedJson describe() const { return {{"kind", "handle"}}; }
};

// The runtime the handler spawns its background tasks on.
struct RuntimeArg {
    Result<std::reference_wrapper<core::Runtime>> decode(const CommandItem& item) const;
    json::OrderedJson describe() const { return {{"kind", "runtime"}}; }
};

template <class T>
struct ValueArg {
    std::string_view key;

    Result<T> decode(const CommandItem& item) const {
        auto member = payload_member(item, key);
        if (!member) return fail(std::move(member.error()));
        if (*member == nullptr) {
            return fail(
                invalid_args(key, item.command,
                             fmt::format("command {} missing required key {}", item.command, key)));
        }
        auto value = json::decode<T>(**member);
        if (!value) return fail(invalid_args(key, item.command, value.error()));
        return std::move(*value);
    }

    json::OrderedJson describe() const {
        json::OrderedJson out{{"key", key}};
        out.update(value_shape<T>());
        return out;
    }
};

struct OptionalTextArg {
    std::string_view key;

    Result<std::optional<std::string>> decode(const CommandItem& item) const {
        auto member = payload_member(item, key);
        if (!member) return fail(std::move(member.error()));
        if (*member == nullptr) return std::optional<std::string>{};
        auto value = json::decode<std::optional<std::string>>(**member);
        if (!value) return fail(invalid_args(key, item.command, value.error()));
        return std::move(*value);
    }

    // Absent and null both mean none.
    json::OrderedJson describe() const { return {{"key", key}, {"kind", "optional text"}}; }
};

inline constexpr StateArg state{};
inline constexpr AppArg handle{};
inline constexpr RuntimeArg runtime{};
inline constexpr ValueArg<std::string> text(std::string_view key) {
    return {key};
}
inline constexpr OptionalTextArg optional_text(std::string_view key) {
    return {key};
}
template <class Record>
constexpr ValueArg<Record> record(std::string_view key) {
    return {key};
}

// Turns a handler's success value into the answer's JSON text.
template <class T>
std::string to_json_text(const T& value) {
    if constexpr (std::is_same_v<T, json::RawJson>) {
        return value.text;
    } else if constexpr (std::is_same_v<T, json::Json>) {
        return json::dump(value);
    } else if constexpr (std::is_same_v<T, json::OrderedJson>) {
        return json::dump(value);
    } else {
        return json::dump(json::encode(value));
    }
}

// Text already written is handed over, not copied: a history runs to tens of megabytes.
inline std::string to_json_text(json::RawJson&& value) {
    return std::move(value.text);
}

template <class T>
host::Answer to_answer(Result<T>&& outcome) {
    if (!outcome) return host::error_answer(outcome.error());
    if constexpr (std::is_void_v<T>) {
        return host::success_answer("null");
    } else {
        return host::success_answer(to_json_text(std::move(*outcome)));
    }
}

namespace detail {

template <class Arg>
using decoded_t = typename std::remove_cvref_t<decltype(std::declval<const Arg&>().decode(
    std::declval<const CommandItem&>()))>::value_type;

template <class Arg, class Slot>
bool decode_into(const Arg& arg, const CommandItem& item, Slot& slot, Error& error) {
    auto value = arg.decode(item);
    if (!value) {
        error = std::move(value.error());
        return false;
    }
    slot.emplace(std::move(*value));
    return true;
}

template <auto Handler, class... Args, std::size_t... I>
host::Answer invoke_impl(const CommandItem& item, const std::tuple<Args...>& args,
                         std::index_sequence<I...>) {
    std::tuple<std::optional<decoded_t<Args>>...> slots;
    Error error;
    // Left to right; the first failure stops decoding and the handler does not run.
    if (!(true && ... && decode_into(std::get<I>(args), item, std::get<I>(slots), error))) {
        return host::error_answer(error);
    }
    return to_answer(Handler(std::move(*std::get<I>(slots))...));
}

}  // namespace detail

// One row of the command table.
struct CommandEntry {
    std::string_view name;
    Runs runs;
    host::Answer (*invoke)(std::string_view name, const host::Call& call, const Context& context);
    // The row's arguments in decoding order, each as its kind describes itself.
    json::OrderedJson (*describe_args)();
    // The JSON a success answer holds, from the handler's own result type: {"kind": "null"} for
    // a handler that answers nothing, else its value's encoded shape.
    json::OrderedJson (*describe_result)();
    // Reads nothing that another command writes (the version, the data folder's path), so it
    // answers at once even while ordered commands wait ahead of it.
    bool stateless = false;
};

// Marks a row as `stateless`.
constexpr CommandEntry stateless(CommandEntry entry) {
    entry.stateless = true;
    return entry;
}

// What the page sees: "sync" for a command answered before the dispatcher returns, else "async".
std::string_view runs_name(Runs runs);
// The row's lane by its name in the table: "sync", "async", "held" or "ordered".
std::string_view lane_name(Runs runs);

// Decodes the arguments in order, runs the handler and turns its outcome into the answer.
// Exceptions end here as error answers.
template <auto Handler, class... Args>
host::Answer invoke_handler(std::string_view name, const host::Call& call, const Context& context,
                            const std::tuple<Args...>& args) {
    try {
        const CommandItem item{name, call, context};
        return detail::invoke_impl<Handler>(item, args, std::index_sequence_for<Args...>{});
    } catch (const std::exception& e) {
        return host::error_answer(fmt::format("internal error: {}", e.what()));
    } catch (...) {
        return host::error_answer("internal error");
    }
}

namespace detail {

template <class Handler>
struct handler_answer;
template <class T, class... Params>
struct handler_answer<Result<T> (*)(Params...)> {
    using type = T;
};

template <class T>
json::OrderedJson answer_shape() {
    if constexpr (std::is_void_v<T>) {
        return {{"kind", "null"}};
    } else {
        return value_shape<T, Side::encoded>();
    }
}

// One argument list, made once by `MakeArgs` and shared by the row's invoke and describe.
template <auto Handler, class MakeArgs>
struct Row {
    static const auto& args() {
        static const auto made = MakeArgs{}();
        return made;
    }
    static host::Answer invoke(std::string_view name, const host::Call& call,
                               const Context& context) {
        return invoke_handler<Handler>(name, call, context, args());
    }
    static json::OrderedJson describe() {
        json::OrderedJson out = json::OrderedJson::array();
        std::apply([&](const auto&... arg) { (out.push_back(arg.describe()), ...); }, args());
        return out;
    }
    static json::OrderedJson describe_result() {
        return answer_shape<typename handler_answer<decltype(Handler)>::type>();
    }
};

}  // namespace detail

template <auto Handler, class MakeArgs>
CommandEntry command_row(std::string_view name, Runs runs, MakeArgs) {
    using Row = detail::Row<Handler, MakeArgs>;
    return {name, runs, &Row::invoke, &Row::describe, &Row::describe_result};
}

}  // namespace velmora::command

// A table row: VELMORA_COMMAND("name", Runs::async, handler, args...)
#define VELMORA_COMMAND(NAME, RUNS, HANDLER, ...) \
    ::velmora::command::command_row<HANDLER>(NAME, RUNS, [] { return std::tuple{__VA_ARGS__}; })
