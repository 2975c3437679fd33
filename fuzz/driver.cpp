// A small coverage-guided driver for the harnesses (g++ builds cannot use libFuzzer here).
//
//   <harness> --replay PATH...                  runs every file once (directories: their files)
//   <harness> --fuzz DIR [--fuzz DIR]... --seconds N [--seed S] [--crashes DIR] [--keep DIR]
//   [--timeout S]
//
// The code under test is built with -fsanitize-coverage=trace-pc (the fuzz preset): every basic
// block calls __sanitizer_cov_trace_pc, which counts the edge from the previous block in a map.
// Fuzz mode mutates the corpus of every --fuzz DIR and keeps, in memory (and in --keep when given),
// every input that reached an edge, or a hit count of an edge, not seen before; in a build without
// the instrumentation the outcomes the harnesses note stand in for it. A crash, a sanitizer report
// or an input running longer than --timeout seconds saves that input in --crashes and stops.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "harness.hpp"

namespace fs = std::filesystem;

namespace {

// Mutated inputs are cut to this many bytes, 65536. Corpus files are not cut when loaded, so a
// longer one runs at its full length until it is mutated.
constexpr std::size_t max_input_size = 64 * 1024;
constexpr std::size_t max_corpus_entries = 8192;

// FNV-1a over the bytes. It names crash files and kept inputs and reduces outcome texts to one
// number. It allocates nothing, which lets the crash path call it from a signal handler.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL) {
    // The loop variable is unsigned so that a byte such as 0xff is mixed in as 255. As a signed
    // char it would be sign-extended and flip the upper bits of the hash too.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// ---- the input being run, for the crash paths ---------------------------------------------

const std::uint8_t* g_data = nullptr;
// Together with g_data this describes the input in flight. Both are set by run_one just before the
// harness call and cleared after it, so a failure between runs finds a null pointer and saves
// nothing.
std::size_t g_size = 0;
const char* g_name = "";  // the corpus file in replay mode
// A fixed array, because the crash path must not allocate or touch a std::string that may be in a
// broken state. Fuzz mode copies the --crashes folder in before the first run.
char g_crash_dir[4096] = "crashes";

// Continues after a short write from where it stopped. An error or a zero return ends the loop
// silently, so what reached the file or terminal may be incomplete.
void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_text(int fd, const char* text) {
    write_all(fd, text, std::strlen(text));
}

// Runs on the way down (sanitizer report, abort, alarm): plain system calls only.
void save_current_input(const char* kind) {
    // No input is running, so there is nothing to save.
    if (g_data == nullptr) return;
    // In replay mode the input already exists as a file, so its name is printed and no copy is
    // made.
    if (*g_name != '\0') {
        write_text(2, "fuzz: failing input: ");
        write_text(2, g_name);
        write_text(2, "\n");
        return;
    }
    std::uint64_t hash = fnv1a({reinterpret_cast<const char*>(g_data), g_size});
    // Room for the longest folder name plus the rest: 4095 characters, a slash, a kind such as
    // "timeout" (7), a dash and 16 hex digits make 4120, below the 4160 available.
    char path[sizeof g_crash_dir + 64];
    char hex[17];
    // Fills the digits from the last to the first, taking the lowest four bits each time, which
    // gives the same zero-padded text as hex_name. It is done by hand because printf-style calls
    // are not allowed in a signal handler.
    for (int i = 15; i >= 0; --i) {
        hex[i] = "0123456789abcdef"[hash & 0xf];
        hash >>= 4;
    }
    hex[16] = '\0';
    path[0] = '\0';
    std::strncat(path, g_crash_dir, sizeof path - 1);
    std::strncat(path, "/", sizeof path - std::strlen(path) - 1);
    std::strncat(path, kind, sizeof path - std::strlen(path) - 1);
    std::strncat(path, "-", sizeof path - std::strlen(path) - 1);
    std::strncat(path, hex, sizeof path - std::strlen(path) - 1);
    // The name depends on the kind and the content alone, so the same failing input found again
    // overwrites its earlier copy instead of adding another.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        write_text(2, "fuzz: cannot save the failing input\n");
        return;
    }
    write_all(fd, g_data, g_size);
    ::close(fd);
    write_text(2, "fuzz: failing input saved to ");
    write_text(2, path);
    write_text(2, "\n");
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer calls this after its report and then ends the process itself, so unlike the signal
// handler it raises nothing.
void on_sanitizer_death() {
    save_current_input("crash");
}
#endif

// Saves the input, then restores the default action and raises the signal again, so the process
// still dies from the original signal and the caller sees that in its exit status.
void on_fatal_signal(int sig) {
    save_current_input("crash");
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Ends the process with _exit, which skips destructors and stdio flushing. The interrupted harness
// may hold locks or have half-changed data, so normal shutdown could hang or crash.
void on_alarm(int) {
    write_text(2, "fuzz: input ran past the time limit\n");
    save_current_input("timeout");
    ::_exit(70);
}

void install_crash_handlers() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(on_sanitizer_death);
#else
    // Without the sanitizers, a stack overflow needs its own stack to be reported on.
    static std::vector<char> alt_stack(1 << 16);
    // The alternate stack lives in a static vector because the kernel keeps using its address
    // after this function returns.
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    ::sigaltstack(&ss, nullptr);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        // SA_ONSTACK moves the handler to the alternate stack, since after an overflow the normal
        // one has no room for its frame. SA_RESETHAND drops the handler on entry, so a second
        // fault while saving does not run it again.
        sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
        ::sigaction(sig, &sa, nullptr);
    }
#endif
    // The sanitizers leave abort (a broken property, an escaped exception) to us.
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGABRT, &sa, nullptr);
    struct sigaction alarm {};
    // No SA_RESETHAND here: the handler never returns, so it cannot be entered a second time.
    alarm.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &alarm, nullptr);
}

// ---- edge coverage --------------------------------------------------------------------------

// AFL's scheme: an edge is the pair (previous block, this block), hashed into the map.
constexpr std::size_t coverage_map_size = std::size_t{1} << 18;
// Hit counts of the current run, one byte per hashed edge. take_coverage reads and then zeroes
// them, so it has to be called after each run or the counts of two inputs would add up.
std::uint8_t g_coverage[coverage_map_size];
// Each edge's hit counts already seen, as bucket bits (1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+).
std::uint8_t g_seen_buckets[coverage_map_size];
// Kept per thread so that an edge pairs two blocks run by the same thread, not blocks of two
// threads that happened to alternate.
thread_local std::uintptr_t g_previous_block = 0;
// Set by the coverage callback and never cleared. Fuzz mode reads it after running the corpus to
// choose between edges and noted outcomes as its guide.
bool g_instrumented = false;

// Maps a hit count to a single bit, so that small changes in a loop count do not look new. Five
// and six hits both give 8, while nine gives 16 and counts as new behaviour.
std::uint8_t bucket(std::uint8_t hits) {
    if (hits == 0) return 0;
    // One, two and three hits get a bit each: 1, 2 and 4.
    if (hits <= 3) return static_cast<std::uint8_t>(1u << (hits - 1));
    if (hits <= 7) return 8;
    if (hits <= 15) return 16;
    if (hits <= 31) return 32;
    if (hits <= 127) return 64;
    return 128;
}

// Folds the last run's map into what was seen; true when it reached something new.
bool take_coverage() {
    bool fresh = false;
    const auto* words = reinterpret_cast<const std::uint64_t*>(g_coverage);
    for (std::size_t w = 0; w < coverage_map_size / 8; ++w) {
        // Tests eight counters at once. A run usually touches a small part of the 262144, and this
        // scan happens after each input, so skipping the zero words saves most of the work.
        if (words[w] == 0) continue;
        for (std::size_t i = w * 8; i < w * 8 + 8; ++i) {
            const std::uint8_t b = bucket(g_coverage[i]);
            // True when this edge was never hit that often before. If 1 and 8 are already recorded
            // and the run hit the edge nine times, bit 16 is missing from the record, so it is
            // added and the input counts as fresh.
            if ((b & ~g_seen_buckets[i]) != 0) {
                g_seen_buckets[i] |= b;
                fresh = true;
            }
        }
    }
    // Cleared here so that the next run starts counting from zero.
    std::memset(g_coverage, 0, sizeof g_coverage);
    return fresh;
}

// Counts the map slots with at least one bucket recorded. Edges that hash to the same slot count
// once, so the number is a lower estimate.
std::size_t edges_reached() {
    std::size_t count = 0;
    for (std::uint8_t b : g_seen_buckets) count += b != 0 ? 1 : 0;
    return count;
}

// ---- outcomes the harnesses note ------------------------------------------------------------

std::unordered_set<std::uint64_t> g_seen;
// Raised by remember when a feature is new. The fuzz loop clears it before each run, so afterwards
// it speaks for that run alone.
bool g_new_outcome = false;

// Quoted parts and digits vary with the input; the rest of the text names the outcome.
std::uint64_t outcome_class(std::string_view text) {
    // Builds the shape that gets hashed. For example, the text bad key "name" at 12 becomes bad
    // key ~ at #, so the same message about another key and position falls into the same class.
    std::string shape;
    shape.reserve(std::min<std::size_t>(text.size(), 256));
    char quote = 0;
    bool escaped = false;
    for (char c : text) {
        // The cap keeps a long note cheap; texts that differ only after 256 characters of shape
        // count as one outcome.
        if (shape.size() >= 256) break;
        if (quote != 0) {
            // A character after a backslash cannot close the quoted part, so an escaped quote
            // stays inside it. If the closing quote never comes, the rest of the text is dropped
            // from the shape.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '`' || c == '\'') {
            quote = c;
            shape += '~';
        } else if (c >= '0' && c <= '9') {
            // A run of digits collapses into one mark: 7 and 1234 both give #, and 1.5 gives #.#.
            if (shape.empty() || shape.back() != '#') shape += '#';
        } else {
            shape += c;
        }
    }
    return fnv1a(shape);
}

// Noted outcomes and length classes share this set. An insertion that succeeds means the feature
// has not been seen since the process started.
void remember(std::uint64_t feature) {
    if (g_seen.insert(feature).second) g_new_outcome = true;
}

}  // namespace

// The undefined-behaviour runtime keeps its own exit path, which the death callback does not
// reach; an abort does reach our handler.
extern "C" const char* __ubsan_default_options() {
    return "abort_on_error=1:print_stacktrace=1";
}

// Called by every instrumented basic block; this file itself is built without the flag. Worker
// threads of the code under test race on the counters, which costs at most a miscount.
extern "C" void __sanitizer_cov_trace_pc() {
    const auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // The multiplication spreads the mixed addresses over the high bits, and the shift by 46
    // leaves 18 of the 64, the width of the map index. A change of coverage_map_size needs a
    // matching change of this shift.
    const std::size_t edge = ((block ^ g_previous_block) * 0x9e3779b97f4a7c15ULL) >> 46;
    // The shift by one gives the pair a direction: without it A to B and B to A would hash alike,
    // and a block that jumps to itself would always give zero.
    g_previous_block = block >> 1;
    std::uint8_t& counter = g_coverage[edge & (coverage_map_size - 1)];
    // Stops at 255 instead of wrapping. A wrap to zero would make an edge hit 256 times look as if
    // it had never been reached.
    counter = static_cast<std::uint8_t>(counter + (counter != 255 ? 1 : 0));
    g_instrumented = true;
}

extern "C" void velmora_fuzz_note(const char* text, std::size_t size) {
    remember(outcome_class({text, size}));
}

namespace {

// Runs the harness on an exact-size copy, so reading past the end is caught.
void run_one(const std::string& input, unsigned timeout_seconds) {
    // An empty input still gets a non-null pointer from new, so the crash path can tell it from no
    // input at all and saves an empty file for it.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
    std::memcpy(copy.get(), input.data(), input.size());
    // Set before the alarm starts, so the alarm handler has an input to save whenever it fires.
    // The time limit is in whole seconds, and a limit of 0 sets no alarm, so the input may run for
    // as long as it likes.
    g_data = copy.get();
    g_size = input.size();
    ::alarm(timeout_seconds);
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    ::alarm(0);
    g_data = nullptr;
    g_size = 0;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The regular files of each path, directories expanded one level, in name order.
std::vector<fs::path> list_inputs(const std::vector<std::string>& paths) {
    std::vector<fs::path> out;
    for (const auto& p : paths) {
        // The error code overload makes an unreadable path answer false instead of throwing, so it
        // ends up in the message below.
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(p, ec)) {
                if (e.is_regular_file()) files.push_back(e.path());
            }
            // Directory order is unspecified. Sorting fixes each input's place in the corpus,
            // which a repeated --seed run needs, since the random picks are indexes.
            std::sort(files.begin(), files.end());
            out.insert(out.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(p, ec)) {
            out.emplace_back(p);
        } else {
            // A missing path is reported and skipped; the other paths are still used.
            std::fprintf(stderr, "fuzz: no such file or folder: %s\n", p.c_str());
        }
    }
    return out;
}

// ---- mutations ----------------------------------------------------------------------------

using Rng = std::mt19937_64;

// A number from 0 to n - 1, or 0 when n is 0. A caller that uses the result as an index must
// therefore make sure the container is not empty.
std::size_t below(Rng& rng, std::size_t n) {
    return n == 0 ? 0 : static_cast<std::size_t>(rng() % n);
}

template <class T, std::size_t N>
const T& pick(Rng& rng, const std::array<T, N>& items) {
    return items[below(rng, N)];
}

constexpr std::array<std::string_view, 26> json_tokens = {
    "{",     "}",    "[",       "]",       "\"",      ":",       ",",  "null", "true",
    "false", "0",    "-1",      "1.5",     "\"\"",    "{}",      "[]", " ",    "\\",
    "\\n",   "\\\"", "\\u0000", "\\ud800", "\\udc00", "\\u00e9", "\n", "\t",
};

// Holds values on both sides of integer limits, such as 9223372036854775807 and the number after
// it, next to spellings JSON forbids, such as 01, 1., .5 and NaN.
constexpr std::array<std::string_view, 24> number_extremes = {
    "0",
    "-0",
    "1e309",
    "-1e309",
    "1e-400",
    "4.9e-324",
    "1.7976931348623157e308",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "18446744073709551615",
    "18446744073709551616",
    "123456789012345678901234567890",
    "0.1",
    "1.0",
    "-1",
    "1E2",
    "01",
    "1.",
    ".5",
    "NaN",
    "Infinity",
    "2147483648",
};

constexpr std::array<std::string_view, 12> replacement_values = {
    "{}", "[]", "null", "true", "false", "\"\"", "\"x\"", "0", "-1", "1.5", "[1]", "{\"a\":1}",
};

constexpr std::array<std::string_view, 12> bad_utf8 = {
    "\x80",     "\xC0\x80",     "\xC3",         "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF\xFE",
    "\xE2\x84", "\xE2\x84\xAA", "\xEF\xBB\xBF", "\xE2\x80\xA8", "\xF0\x9F\x98",     "\xC1\xBF",
};

constexpr std::array<std::size_t, 7> nesting_depths = {8, 64, 255, 256, 257, 300, 1000};
// Large inputs are slow to run; they come up rarely.
constexpr std::array<std::size_t, 3> deep_nesting_depths = {5000, 20000, 40000};

constexpr std::array<unsigned char, 12> interesting_bytes = {0,   0xff, 0x7f, 0x80, '"', '\\',
                                                             '{', '}',  '[',  ']',  ':', ','};

// Changes one string in place, drawing on the corpus and the dictionary. It keeps references, so
// both must outlive it; the corpus may grow between calls but must never be empty, because other()
// indexes it directly. The string being changed must not be a corpus entry, since the edits read
// from those while writing.
class Mutator {
  public:
    Mutator(Rng& rng, const std::vector<std::string>& corpus, const std::vector<std::string>& dict)
        : m_rng(rng), m_corpus(corpus), m_dict(dict) {}

    void mutate(std::string& s) {
        const std::size_t rounds = 1 + below(m_rng, 4);
        for (std::size_t i = 0; i < rounds; ++i) mutate_once(s);
        // The cut comes after the last round, so rounds may overshoot. 40000 levels of [ with
        // their closers make at least 80000 bytes, and the cut at 65536 then leaves part of the
        // nesting unclosed.
        if (s.size() > max_input_size) s.resize(max_input_size);
    }

  private:
    Rng& m_rng;
    const std::vector<std::string>& m_corpus;
    const std::vector<std::string>& m_dict;

    // An insertion point from 0 up to and including the size, so text can also go at the very end
    // and an empty string works.
    std::size_t pos(const std::string& s) { return below(m_rng, s.size() + 1); }

    const std::string& other() { return m_corpus[below(m_rng, m_corpus.size())]; }

    std::string_view token() {
        if (!m_dict.empty() && (m_rng() & 1)) return m_dict[below(m_rng, m_dict.size())];
        return pick(m_rng, json_tokens);
    }

    // A position inside the text where a JSON value may start.
    std::optional<std::size_t> value_start(const std::string& s) {
        // Looks at the previous byte only, with no parsing. In {"a":1,"b":[2]} the starts are
        // offsets 0, 5, 7, 11 and 12; offset 7 is a key, which passes because it follows a comma.
        // A value after a space is not found, and text inside a string may match.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < s.size() && starts.size() < 512; ++i) {
            const char c = s[i];
            // The first byte counts as following a colon, so the whole document can be picked as a
            // value.
            const char prev = i == 0 ? ':' : s[i - 1];
            if ((prev == ':' || prev == '[' || prev == ',') &&
                (c == '{' || c == '[' || c == '"' || c == '-' || c == 't' || c == 'f' || c == 'n' ||
                 (c >= '0' && c <= '9'))) {
                starts.push_back(i);
            }
        }
        if (starts.empty()) return std::nullopt;
        return starts[below(m_rng, starts.size())];
    }

    // The end of the value starting at `at`: matching bracket, closing quote or end of a scalar.
    static std::size_t value_end(const std::string& s, std::size_t at) {
        // The position must lie inside the string. Unclosed strings and brackets end at the end of
        // the text, so broken JSON from earlier mutations still gives a usable range.
        if (s[at] == '"') {
            for (std::size_t i = at + 1; i < s.size(); ++i) {
                if (s[i] == '\\') {
                    ++i;
                } else if (s[i] == '"') {
                    return i + 1;
                }
            }
            return s.size();
        }
        if (s[at] == '{' || s[at] == '[') {
            // One counter serves both bracket kinds, so [1} counts as closed. The first byte
            // raises it to 1 and the function returns when it falls to 0, so it cannot wrap.
            // Brackets inside strings are ignored.
            std::size_t depth = 0;
            bool in_string = false;
            for (std::size_t i = at; i < s.size(); ++i) {
                const char c = s[i];
                if (in_string) {
                    if (c == '\\') {
                        ++i;
                    } else if (c == '"') {
                        in_string = false;
                    }
                } else if (c == '"') {
                    in_string = true;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return i + 1;
                }
            }
            return s.size();
        }
        std::size_t i = at;
        while (i < s.size() && std::string_view(",]}: \n\t").find(s[i]) == std::string_view::npos) {
            ++i;
        }
        return i;
    }

    void mutate_once(std::string& s) {
        switch (below(m_rng, 17)) {
            case 0:  // flip a bit
                if (!s.empty())
                    s[below(m_rng, s.size())] ^= static_cast<char>(1u << below(m_rng, 8));
                break;
            case 1:  // a random byte
                if (!s.empty()) s[below(m_rng, s.size())] = static_cast<char>(m_rng());
                break;
            case 2:  // a byte that means something to a JSON reader
                if (!s.empty()) {
                    s[below(m_rng, s.size())] = static_cast<char>(pick(m_rng, interesting_bytes));
                }
                break;
            case 3: {  // random bytes
                std::string bytes(1 + below(m_rng, 8), '\0');
                for (auto& c : bytes) c = static_cast<char>(m_rng());
                s.insert(pos(s), bytes);
                break;
            }
            case 4:
                s.insert(pos(s), token());
                break;
            case 5:  // delete a range
                if (!s.empty()) {
                    const std::size_t at = below(m_rng, s.size());
                    // The length is at least 1 and at most what remains, capped at 32: with ten
                    // bytes and a start at 7, one to three bytes go.
                    s.erase(at, 1 + below(m_rng, std::min<std::size_t>(s.size() - at, 32)));
                }
                break;
            case 6:  // duplicate a chunk
                if (!s.empty()) {
                    const std::size_t at = below(m_rng, s.size());
                    const std::size_t len =
                        1 + below(m_rng, std::min<std::size_t>(s.size() - at, 256));
                    // A copy, because the insertion below changes the string the chunk came from.
                    const std::string chunk = s.substr(at, len);
                    s.insert(pos(s), chunk);
                }
                break;
            case 7: {  // splice: this input's head, another's tail
                const std::string& o = other();
                // Either part may be empty, so the result ranges from nothing to both inputs
                // joined whole.
                s = s.substr(0, pos(s)) + o.substr(below(m_rng, o.size() + 1));
                break;
            }
            case 8: {  // a chunk of another input
                const std::string& o = other();
                if (!o.empty()) {
                    const std::size_t at = below(m_rng, o.size());
                    const std::size_t len =
                        1 + below(m_rng, std::min<std::size_t>(o.size() - at, 512));
                    s.insert(pos(s), o.substr(at, len));
                }
                break;
            }
            case 9:  // wrap the whole input
                switch (below(m_rng, 4)) {
                    case 0:
                        s = "[" + s + "]";
                        break;
                    case 1:
                        // The token need not be a quoted string, so this also produces objects
                        // whose key is not valid JSON.
                        s = "{" + std::string(token()) + ":" + s + "}";
                        break;
                    case 2:
                        s = "[" + s + "," + s + "]";
                        break;
                    default:
                        s = "{\"id\":1,\"cmd\":\"x\",\"args\":" + s + "}";
                        break;
                }
                break;
            case 10: {  // deep nesting around a value, or in place of one
                // One time in eight the depth comes from the slow list.
                const std::size_t depth = below(m_rng, 8) == 0 ? pick(m_rng, deep_nesting_depths)
                                                               : pick(m_rng, nesting_depths);
                const bool objects = (m_rng() & 1) != 0;
                const std::string open = objects ? "{\"a\":" : "[";
                const std::string close = objects ? "}" : "]";
                std::string opens;
                std::string closes;
                // The size check bounds the work for the longer object opener: at five bytes each,
                // the loop stops after 13108 levels even when 20000 or 40000 were asked for.
                for (std::size_t i = 0; i < depth && opens.size() < max_input_size; ++i) {
                    opens += open;
                    closes += close;
                }
                const auto at = value_start(s);
                if (!at) {
                    s = opens + s + closes;
                } else {
                    const std::size_t end = value_end(s, *at);
                    // The closers go in first. Inserting the openers first would shift the value
                    // and make the end offset wrong.
                    s.insert(end, closes);
                    s.insert(*at, opens);
                }
                break;
            }
            case 11: {  // one member, many times, right after an opening brace
                // Searches from a random point so that inner objects are hit too, and falls back
                // to the first brace when none follows.
                const std::size_t brace = s.find('{', pos(s));
                const std::size_t at = brace == std::string::npos ? s.find('{') : brace;
                if (at == std::string::npos) break;
                std::string key(token());
                // A bare token such as null becomes "null"; a dictionary literal brings its own
                // quotes and is left alone.
                if (key.empty() || key.front() != '"') key = "\"" + key + "\"";
                // The trailing comma joins the copies to the members already there: {"a":1} with
                // two copies of "k":0 becomes {"k":0,"k":0,"a":1}. An empty object ends up with a
                // dangling comma.
                std::string member = key + ":" + std::string(pick(m_rng, replacement_values)) + ",";
                std::string members;
                const std::size_t times = 1 + below(m_rng, 64);
                for (std::size_t i = 0; i < times; ++i) members += member;
                s.insert(at + 1, members);
                break;
            }
            case 12: {  // a long string
                const std::size_t len =
                    below(m_rng, 8) == 0
                        ? std::array<std::size_t, 2>{20000, 60000}[below(m_rng, 2)]
                        : std::array<std::size_t, 3>{100, 1000, 4096}[below(m_rng, 3)];
                const char fill = std::array<char, 5>{'a', ' ', '<', '\\', '\xE9'}[below(m_rng, 5)];
                const std::size_t quote = s.find('"', pos(s));
                // Half the time the fill lands right behind an existing quote, lengthening a
                // string if that quote opens one. Otherwise a new quoted string is inserted at any
                // position.
                if (quote != std::string::npos && (m_rng() & 1)) {
                    s.insert(quote + 1, std::string(len, fill));
                } else {
                    s.insert(pos(s), "\"" + std::string(len, fill) + "\"");
                }
                break;
            }
            case 13: {  // a number at its limits
                std::size_t at = s.find_first_of("-0123456789", pos(s));
                if (at == std::string::npos) at = s.find_first_of("-0123456789");
                const std::string_view number = pick(m_rng, number_extremes);
                if (at == std::string::npos) {
                    s.insert(pos(s), number);
                } else {
                    // Takes in sign, point and exponent, so 12.5e3 is replaced as a unit. When the
                    // random start falls inside a number, its first digits stay and are joined to
                    // the new text.
                    const std::size_t end = s.find_first_not_of("-+.eE0123456789", at);
                    s.replace(at, (end == std::string::npos ? s.size() : end) - at, number);
                }
                break;
            }
            case 14:  // bytes that are not UTF-8 (and some that are, near the edges)
                s.insert(pos(s), pick(m_rng, bad_utf8));
                break;
            case 15: {  // a value of another type
                const auto at = value_start(s);
                if (!at) break;
                // The value's end is computed before the replacement changes the string. With no
                // value found the round does nothing.
                s.replace(*at, value_end(s, *at) - *at, pick(m_rng, replacement_values));
                break;
            }
            default: {  // a value copied from another input
                const std::string& o = other();
                const auto at = value_start(s);
                if (!at || o.empty()) break;
                const std::size_t from = below(m_rng, o.size());
                // Looks forward from a random point for an object, array or string; a bare number
                // or literal is not copied by this step.
                const std::size_t start = o.find_first_of("{[\"", from);
                if (start == std::string::npos) break;
                const std::string value = o.substr(start, value_end(o, start) - start);
                s.replace(*at, value_end(s, *at) - *at, value);
                break;
            }
        }
    }
};

// The string literals of the corpus: keys and values the readers look for.
std::vector<std::string> collect_dictionary(const std::vector<std::string>& corpus) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& text : corpus) {
        std::size_t at = 0;
        while ((at = text.find('"', at)) != std::string::npos) {
            // Escapes are not interpreted, so a quote after a backslash ends the literal early.
            // The pieces are mutation material and need not be valid.
            const std::size_t end = text.find('"', at + 1);
            if (end == std::string::npos) break;
            if (end - at <= 48) {
                std::string literal = text.substr(at, end - at + 1);
                // Skips repeats and keeps the order of first appearance, so the same corpus gives
                // the same dictionary and a seeded run draws the same tokens.
                if (seen.insert(literal).second) out.push_back(std::move(literal));
            }
            at = end + 1;
        }
    }
    return out;
}

std::string hex_name(std::string_view bytes) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
    return buf;
}

struct Options {
    enum class Mode { none, replay, fuzz } mode = Mode::none;
    std::vector<std::string> paths;
    unsigned seconds = 60;
    std::uint64_t seed = 0;
    // Tells an explicit --seed 0 from no seed at all, in which case the clock supplies one.
    bool seeded = false;
    std::string crashes = "crashes";
    std::string keep;
    unsigned timeout = 20;
};

int usage() {
    std::fprintf(stderr,
                 "usage: harness --replay PATH...\n"
                 "       harness --fuzz DIR [--fuzz DIR]... --seconds N [--seed S] [--crashes DIR] "
                 "[--keep DIR] "
                 "[--timeout S]\n");
    return 2;
}

// Returns nothing for an unknown option, an option missing its value, no mode or no paths; main
// then prints the usage and exits with 2.
std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--replay") {
            o.mode = Options::Mode::replay;
        } else if (arg == "--fuzz" && has_value) {
            o.mode = Options::Mode::fuzz;
            o.paths.emplace_back(argv[++i]);
        } else if (arg == "--seconds" && has_value) {
            o.seconds = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (arg == "--seed" && has_value) {
            o.seed = std::stoull(argv[++i]);
            o.seeded = true;
        } else if (arg == "--crashes" && has_value) {
            o.crashes = argv[++i];
        } else if (arg == "--keep" && has_value) {
            o.keep = argv[++i];
        } else if (arg == "--timeout" && has_value) {
            o.timeout = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (o.mode == Options::Mode::replay && !arg.starts_with("--")) {
            o.paths.emplace_back(arg);
        } else {
            return std::nullopt;
        }
    }
    if (o.mode == Options::Mode::none || o.paths.empty()) return std::nullopt;
    return o;
}

int replay(const Options& o) {
    const auto files = list_inputs(o.paths);
    if (files.empty()) {
        std::fprintf(stderr, "fuzz: nothing to replay\n");
        return 1;
    }
    for (const auto& file : files) {
        auto input = read_file(file);
        if (!input) {
            std::fprintf(stderr, "fuzz: cannot read %s\n", file.c_str());
            return 1;
        }
        const std::string name = file.string();
        // Borrows the buffer of the local string, so it is reset below before that string goes
        // away.
        g_name = name.c_str();
        run_one(*input, o.timeout);
        g_name = "";
    }
    std::printf("fuzz: replayed %zu inputs without a failure\n", files.size());
    return 0;
}

int fuzz(const Options& o) {
    std::vector<std::string> corpus;
    for (const auto& file : list_inputs(o.paths)) {
        if (auto input = read_file(file)) corpus.push_back(std::move(*input));
    }
    // Without any readable file the run starts from one empty input, because the picks and the
    // mutator need at least one entry.
    if (corpus.empty()) corpus.emplace_back();
    // Entries below this index are the loaded inputs; finds are appended after them.
    const std::size_t seeds = corpus.size();

    std::error_code ec;
    fs::create_directories(o.crashes, ec);
    if (!o.keep.empty()) fs::create_directories(o.keep, ec);
    g_crash_dir[0] = '\0';
    std::strncat(g_crash_dir, o.crashes.c_str(), sizeof g_crash_dir - 1);

    const std::uint64_t seed =
        o.seeded ? o.seed
                 : static_cast<std::uint64_t>(
                       std::chrono::steady_clock::now().time_since_epoch().count());
    Rng rng(seed);
    std::printf("fuzz: seed %llu, %zu corpus inputs, %u s\n", static_cast<unsigned long long>(seed),
                seeds, o.seconds);
    std::fflush(stdout);

    // Without the instrumentation, outcomes and length classes stand in for edges.
    auto length_class = [](std::size_t size) {
        // Groups sizes by bit width: 64 to 127 bytes are one class, 128 to 255 the next. An input
        // that enters a new class counts as a new outcome.
        return 0x9e3779b97f4a7c15ULL + static_cast<std::uint64_t>(std::bit_width(size));
    };
    take_coverage();  // what start-up reached is no input's merit
    // Runs the corpus unchanged to set the baseline, so that later finds are measured against what
    // the loaded inputs already reach.
    for (const auto& input : corpus) {
        remember(length_class(input.size()));
        run_one(input, o.timeout);
        take_coverage();
    }
    // Can be decided only now, because the flag is raised by the first instrumented block that
    // runs.
    const bool guided = g_instrumented;
    std::printf("fuzz: %s, %zu edges from the corpus\n",
                guided ? "guided by edge coverage" : "no coverage instrumentation, guided by outcomes",
                edges_reached());
    std::fflush(stdout);

    const std::vector<std::string> dict = collect_dictionary(corpus);
    Mutator mutator(rng, corpus, dict);
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // Checked between runs, so the last input may carry on past it, up to its own time limit.
    const auto deadline = start + std::chrono::seconds(o.seconds);
    auto next_report = start + std::chrono::seconds(10);
    std::uint64_t runs = 0;
    std::size_t kept = 0;
    std::string input;
    for (;;) {
        const auto now = clock::now();
        if (now >= deadline) break;
        if (now >= next_report) {
            std::printf("fuzz: %llu runs, %zu edges, %zu outcomes, %zu inputs\n",
                        static_cast<unsigned long long>(runs), edges_reached(), g_seen.size(),
                        corpus.size());
            std::fflush(stdout);
            next_report = now + std::chrono::seconds(10);
        }
        // Shorter inputs run faster: of two picks, the shorter one, most of the time.
        const std::string& a = corpus[below(rng, corpus.size())];
        const std::string& b = corpus[below(rng, corpus.size())];
        // With a of 10 bytes and b of 50, the left side is true and matches three times in four,
        // choosing a. With the sizes swapped it is false, matches one time in four, and b is
        // usually chosen. The assignment copies, so the corpus entry stays as it was.
        input = (a.size() <= b.size()) == (below(rng, 4) != 0) ? a : b;
        mutator.mutate(input);
        // Cleared before the length class is remembered, so a new class and a new note from the
        // run both count for this input.
        g_new_outcome = false;
        if (!guided) remember(length_class(input.size()));
        run_one(input, o.timeout);
        ++runs;
        const bool fresh = take_coverage();
        // With instrumentation only edges decide; outcomes are still collected for the report.
        // Without it the coverage map stays empty and outcomes decide.
        if (guided ? !fresh : !g_new_outcome) continue;
        ++kept;
        if (!o.keep.empty()) {
            // Named by content hash, so finding the same bytes again rewrites one file instead of
            // adding a second.
            std::ofstream(fs::path(o.keep) / hex_name(input), std::ios::binary) << input;
        }
        if (corpus.size() < max_corpus_entries) {
            corpus.push_back(input);
        } else {
            // Full: the committed seeds stay, a found input makes room.
            corpus[seeds + below(rng, corpus.size() - seeds)] = input;
        }
    }
    // Reached only when no input failed, since a crash or a timeout ends the process inside
    // run_one.
    std::printf("fuzz: done, %llu runs, %zu edges, %zu outcomes, %zu new inputs, no failure\n",
                static_cast<unsigned long long>(runs), edges_reached(), g_seen.size(), kept);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) return usage();
    // Must come before either mode runs an input, or an early failure would end the process
    // without saving or naming it.
    install_crash_handlers();
    return options->mode == Options::Mode::replay ? replay(*options) : fuzz(*options);
}
