#pragma once

// What the harnesses share. Each harness is an ordinary `LLVMFuzzerTestOneInput`; the notes go
// to our own driver when it is linked in and are dropped under any other driver.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Defined by fuzz/driver.cpp: the input reached this outcome.
extern "C" __attribute__((weak)) void velmora_fuzz_note(const char* text, std::size_t size);

namespace velmora::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The driver keeps an input that reaches an outcome it has not seen; quoted parts and digits
// of the text are ignored there, so messages that echo the input count once.
inline void note(std::string_view where, std::string_view outcome) {
    if (velmora_fuzz_note == nullptr) return;
    std::string text(where);
    text += ':';
    text += outcome;
    velmora_fuzz_note(text.data(), text.size());
}

template <class T>
void note(std::string_view where, const Result<T>& outcome) {
    note(where, outcome ? std::string_view("ok") : std::string_view(outcome.error().message()));
}

// A broken property is a crash like any other: the driver saves the input.
[[noreturn]] inline void violated(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz: property broken at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace velmora::fuzz

#define VELMORA_FUZZ_CHECK(cond) \
    ((cond) ? static_cast<void>(0) : ::velmora::fuzz::violated(#cond, __FILE__, __LINE__))
