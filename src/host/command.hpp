#pragma once

// Building blocks of the command table: argument kinds, their decoding with the exact failure
// messages, and the wrapping of a plain handler into a table row.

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

namespace velmora::host {

enum class Runs { sync, async };

// What the dispatcher hands to argument decoding and handlers.
struct Context {
    AppHandle* app = nullptr;
    const StateRegistry* states = nullptr;
    core::Runtime* runtime = nullptr;
};

struct CommandItem {
    std::string_view command;
    const Call& call;
    const Context& context;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

// Looks the key up in the payload: the member, nullptr when absent, or the failure message.
Result<const json::Json*> payload_member(const CommandItem& item, std::string_view key);

struct StateArg {
    Result<std::reference_wrapper<const host::AppState>> decode(const CommandItem& item) const;
};

struct AppArg {
    Result<std::reference_wrapper<host::AppHandle>> decode(const CommandItem& item) const {
        return std::ref(*item.context.app);
    }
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
};

inline constexpr StateArg state{};
inline constexpr AppArg handle{};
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

template <class T>
Answer to_answer(Result<T>&& outcome) {
    if (!outcome) return error_answer(outcome.error());
    if constexpr (std::is_void_v<T>) {
        return success_answer("null");
    } else {
        return success_answer(to_json_text(*outcome));
    }
}

namespace detail {

template <class Arg>
using decoded_t = typename std::remove_cvref_t<decltype(std::declval<const Arg&>().decode(
    std::declval<const CommandItem&>()))>::value_type;

template <class Arg, class Slot>
bool decode_into(const Arg& arg, const CommandItem& item, Slot& slot, std::string& error) {
    auto value = arg.decode(item);
    if (!value) {
        error = std::move(value.error());
        return false;
    }
    slot.emplace(std::move(*value));
    return true;
}

template <auto Handler, class... Args, std::size_t... I>
Answer invoke_impl(const CommandItem& item, const std::tuple<Args...>& args,
                   std::index_sequence<I...>) {
    std::tuple<std::optional<decoded_t<Args>>...> slots;
    std::string error;
    // Left to right; the first failure stops decoding and the handler does not run.
    if (!(true && ... && decode_into(std::get<I>(args), item, std::get<I>(slots), error))) {
        return error_answer(error);
    }
    return to_answer(Handler(std::move(*std::get<I>(slots))...));
}

}  // namespace detail

// One row of the command table.
struct CommandEntry {
    std::string_view name;
    Runs runs;
    Answer (*invoke)(std::string_view name, const Call& call, const Context& context);
};

// Decodes the arguments in order, runs the handler and turns its outcome into the answer.
// Exceptions end here as error answers.
template <auto Handler, class... Args>
Answer invoke_handler(std::string_view name, const Call& call, const Context& context,
                      const std::tuple<Args...>& args) {
    try {
        const CommandItem item{name, call, context};
        return detail::invoke_impl<Handler>(item, args, std::index_sequence_for<Args...>{});
    } catch (const std::exception& e) {
        return error_answer(fmt::format("internal error: {}", e.what()));
    } catch (...) {
        return error_answer("internal error");
    }
}

}  // namespace velmora::host

// A table row: VELMORA_COMMAND("name", Runs::async, handler, args...)
#define VELMORA_COMMAND(NAME, RUNS, HANDLER, ...)                                           \
    ::velmora::host::CommandEntry {                                                         \
        NAME, RUNS,                                                                         \
            [](std::string_view name, const ::velmora::host::Call& call,                    \
               const ::velmora::host::Context& context) {                                   \
                static const auto args = std::tuple{__VA_ARGS__};                           \
                return ::velmora::host::invoke_handler<HANDLER>(name, call, context, args); \
            }                                                                               \
    }
