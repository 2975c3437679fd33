#pragma once

// Owning wrappers for C handles: one template, released by the library's own function, so no
// code path that returns early has to remember an unref, free or close.
//
//     core::GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
//     core::GErrorPtr error;
//     if (!g_file_get_contents(path, &text, nullptr, error.out())) return fail(message_of(error));

#include <glib-object.h>
#include <glib.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmora::core {

// Owns a value of type T (a pointer, or an int for descriptors) that is released by `Release`
// unless it equals `Null`.
template <class T, auto Release, T Null = T{}>
class Handle {
  public:
    Handle() noexcept = default;
    explicit Handle(T value) noexcept : m_value(value) {}
    ~Handle() { reset(); }

    Handle(Handle&& other) noexcept : m_value(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    T get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Null; }
    auto operator->() const noexcept requires std::is_pointer_v<T> { return m_value; }

    // Gives up ownership without releasing.
    [[nodiscard]] T release() noexcept { return std::exchange(m_value, Null); }

    void reset(T value = Null) noexcept {
        T old = std::exchange(m_value, value);
        if (old != Null) Release(old);
    }

    // For C out-parameters (`GError**` and the like): releases what is held and lends the slot.
    T* out() noexcept {
        reset();
        return &m_value;
    }

  private:
    T m_value = Null;
};

namespace detail {
inline void close_fd(int fd) noexcept {
    ::close(fd);
}
}  // namespace detail

template <class T>
using GObjectPtr = Handle<T*, &g_object_unref>;
using GErrorPtr = Handle<GError*, &g_error_free>;
// A string the library hands over for g_free.
using GCharPtr = Handle<gchar*, &g_free>;
using GHashTablePtr = Handle<GHashTable*, &g_hash_table_unref>;
using Fd = Handle<int, &detail::close_fd, -1>;

// Closes now and answers whether the close succeeded (a write may only fail there).
inline bool close_checked(Fd& fd) noexcept {
    const int raw = fd.release();
    return raw < 0 || ::close(raw) == 0;
}

// The error's message, or `fallback` when there is no error or it carries no text.
inline std::string message_of(const GErrorPtr& error, std::string_view fallback = "unknown error") {
    if (error && error->message != nullptr) return error->message;
    return std::string(fallback);
}

// The owned text as a std::string; empty for null.
inline std::string to_string(const GCharPtr& text) {
    return text ? std::string(text.get()) : std::string();
}

}  // namespace velmora::core
