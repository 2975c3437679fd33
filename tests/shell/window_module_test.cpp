/*
 * Checks how the window module, a shared object, is unpacked, matched to the program by its
 * identity and loaded, either from a sealed memory file or from a short-lived file in the runtime
 * folder. The evidence comes from the fixture module itself: each load appends a line to a marker
 * file, which the test fixture parses into Load records. A refusal is therefore proved by an
 * unchanged count of loads, and a success by the module's answer of 42. answer_of closes the
 * handle it is given, so whatever needs the module mapped has to be checked before it.
 */
#include "shell/window_module.hpp"

#include <brotli/encode.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <elf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, so a marker that was never written gives
// no loads.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture() { return read_file(VELMORA_FIXTURE_MODULE); }

// Uses lstat, so a link is reported as itself and not as its target. A failed call gives 0, which
// matches none of the modes expected below.
unsigned mode_of(const fs::path& path) {
    struct stat state {};
    if (::lstat(path.c_str(), &state) != 0) return 0;
    return state.st_mode & 07777;
}

using Answer = int (*)();

// Closes the module it asks, so the next load maps it afresh and its constructor runs again
// (a reused descriptor number would otherwise name the same, still loaded, object).
int answer_of(void* handle) {
    auto answer = reinterpret_cast<Answer>(::dlsym(handle, "velmora_fixture_answer"));
    // The answer is fetched before the close, which may unmap the function's code. A missing
    // symbol gives -1, which cannot pass for 42.
    const int value = answer ? answer() : -1;
    ::dlclose(handle);
    return value;
}

// What the module's code saw of the file it was loaded from, while that file still existed.
struct Load {
    std::string path;
    unsigned mode = 0;
    unsigned folder_mode = 0;
    int seals = -1;
    int write_error = 0;
};

// The module's code leaves a line in the marker file each time it is loaded.
class ModuleLoading : public ::testing::Test {
  protected:
    // The variable has to be in place before the module is loaded, since its code runs during the
    // load. The environment belongs to the whole process, hence the removal after each test.
    void SetUp() override { ::setenv("VELMORA_FIXTURE_MARKER", marker.c_str(), 1); }
    void TearDown() override { ::unsetenv("VELMORA_FIXTURE_MARKER"); }
    std::vector<Load> loaded() const {
        std::vector<Load> all;
        std::istringstream lines(read_file(marker));
        std::string word;
        // One line holds path, two octal modes, seals and error: "/proc/self/fd/7 500 700 15 1"
        // gives modes 0500 and 0700, seals 15 and error 1. The number base sticks to the stream,
        // so without the switch back to decimal, 15 would be read as 13. The loop ends at the
        // first line that does not parse, and a path with a space would be one.
        for (Load load; lines >> word >> load.path >> std::oct >> load.mode >> load.folder_mode >>
                        std::dec >> load.seals >> load.write_error;) {
            all.push_back(load);
        }
        return all;
    }
    std::size_t loads() const { return loaded().size(); }

    TempDir dir;
    // Built from dir, so it has to stay declared after it.
    const fs::path marker = dir / "marker";
};

// Works on its own copy, so the caller's module stays whole. Nothing checks the range: offset plus
// size must lie within the bytes.
std::string patched(std::string bytes, std::size_t offset, const void* value, std::size_t size) {
    std::memcpy(bytes.data() + offset, value, size);
    return bytes;
}

TEST(WindowModuleIdentity, IsReadFromItsSectionAndMissingFromAnythingElse) {
    const std::string module = fixture();
    // A 64-bit ELF header takes 64 bytes, and the patches below all fall inside it.
    ASSERT_GT(module.size(), 64u);
    const std::uint64_t far = std::uint64_t{1} << 40;
    const std::uint16_t past_table = 0xfff0;
    std::string renamed = module;
    const auto at = renamed.find(window_module_identity_section);
    ASSERT_NE(at, std::string::npos);
    // Changes one letter of the section's name and keeps its length, so the offsets in the file
    // still hold and only the lookup by name can fail.
    renamed[at + 1] = 'W';
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> identity;
    };
    // In the 64-bit header, 0x28 holds the offset of the section table and 0x3e the index of the
    // section with the names. The patches send the first to 2^40 and the second to 65520, so a
    // reader that trusted either would leave the file or the table.
    const Case cases[] = {
        {"the module", module, "fixture-identity"},
        {"nothing", "", std::nullopt},
        {"not an ELF file", "#!/bin/sh\necho hello\n" + std::string(100, ' '), std::nullopt},
        {"cut inside the header", module.substr(0, 40), std::nullopt},
        {"cut before its sections", module.substr(0, module.size() / 2), std::nullopt},
        {"a 32-bit class", patched(module, EI_CLASS, "\x01", 1), std::nullopt},
        {"section table past the end", patched(module, 0x28, &far, sizeof far), std::nullopt},
        {"name table index past the table", patched(module, 0x3e, &past_table, 2), std::nullopt},
        {"no identity section", renamed, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_module_identity(c.bytes), c.identity) << c.name;
    }
}

TEST_F(ModuleLoading, AModuleOfAnotherBuildIsRefusedBeforeAnyOfItsCodeRuns) {
    const std::string module = fixture();
    std::string unmarked = module;
    unmarked[unmarked.find(window_module_identity_section) + 1] = 'W';
    struct Case {
        const char* name;
        std::string bytes;
        std::string program_identity;
    };
    // The longer identity begins with the right one, so comparing prefixes is not enough. An empty
    // program identity matches nothing, not even a module that has one.
    const Case cases[] = {
        {"another identity", module, "0123456789abcdef"},
        {"a longer identity", module, "fixture-identity-2"},
        {"a program without one", module, ""},
        {"a module without one", unmarked, "fixture-identity"},
    };
    for (const auto& c : cases) {
        auto opened = open_window_module(c.bytes, c.program_identity, dir / "run");
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().message(), "the window module does not belong to this program") << c.name;
    }
    EXPECT_EQ(loads(), 0u);
    EXPECT_FALSE(fs::exists(dir / "run" / "velmora"));

    // The same bytes load once the identity fits, which shows that the zero above comes from the
    // refusal and not from a module that leaves no marker.
    auto opened = open_window_module(module, "fixture-identity", dir / "run");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(answer_of(*opened), 42);
    EXPECT_EQ(loads(), 1u);
}

TEST_F(ModuleLoading, FromASealedMemoryFile) {
    auto opened = load_from_memory_file(fixture());
    ASSERT_TRUE(opened) << opened.error();
    // The mapping is the memory file's: nothing of the module is left on a disk.
    EXPECT_NE(read_file("/proc/self/maps").find("/memfd:velmora_gtk.so"), std::string::npos);
    EXPECT_EQ(answer_of(*opened), 42);
    const auto all = loaded();
    ASSERT_EQ(all.size(), 1u);
    // Sealed before any of its code ran: nothing can change the module once it is checked.
    EXPECT_EQ(all[0].path.rfind("/proc/self/fd/", 0), 0u) << all[0].path;
    // An exact match: besides shrinking, growing and writing, F_SEAL_SEAL closes the set of seals
    // itself. A write to a file sealed this way fails with EPERM.
    EXPECT_EQ(all[0].seals, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    EXPECT_EQ(all[0].write_error, EPERM);
}

TEST_F(ModuleLoading, FromAPrivateRuntimeFileThatIsGoneOnceLoaded) {
    const fs::path run = dir / "run";
    fs::create_directories(run);
    const fs::path folder = run / "velmora";

    auto opened = load_from_runtime_file(fixture(), run);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(answer_of(*opened), 42);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_TRUE(fs::is_empty(folder)) << "the module file is removed after loading";

    // A folder left readable by others is made private again before anything goes into it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    opened = load_from_runtime_file(fixture(), run);
    ASSERT_TRUE(opened) << opened.error();
    ::dlclose(*opened);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_TRUE(fs::is_empty(folder));

    // While it existed, each file was the owner's to read and run alone, in the private folder.
    const auto all = loaded();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& load : all) {
        EXPECT_EQ(fs::path(load.path).parent_path(), folder);
        // 0500 lets the owner read and run the file but not write to it.
        EXPECT_EQ(load.mode, 0500u) << load.path;
        EXPECT_EQ(load.folder_mode, 0700u) << load.path;
    }
    EXPECT_NE(all[0].path, all[1].path) << "each load takes a fresh name";
}

// Given to the loader as its source of file names, so that it must pick the one already taken.
std::string taken_name() {
    return "velmora_gtk-taken.so";
}

TEST_F(ModuleLoading, TheRuntimeFileIsNeverOneThatWasAlreadyThere) {
    const fs::path run = dir / "run";
    fs::create_directories(run / "velmora");
    // The folder is already private, so the refusal can only be about the file.
    fs::permissions(run / "velmora", fs::perms::owner_all);
    const fs::path taken = run / "velmora" / taken_name();
    { std::ofstream(taken) << "someone else's"; }

    auto refused = load_from_runtime_file(fixture(), run, taken_name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "cannot create the module file: " + std::string(std::strerror(EEXIST)));
    EXPECT_EQ(read_file(taken), "someone else's");
    EXPECT_EQ(loads(), 0u);
}

// Takes the place of the memory route and fails each time, so open_window_module has to go on to
// the runtime folder.
Result<void*> memory_file_refused(std::string_view) {
    return fail(std::string("no memory file: refused here"));
}

TEST_F(ModuleLoading, WhenTheMemoryFileIsRefusedTheRuntimeFolderIsUsed) {
    const fs::path run = dir / "run";
    fs::create_directories(run);
    auto opened = open_window_module(fixture(), "fixture-identity", run, memory_file_refused);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(answer_of(*opened), 42);
    const auto all = loaded();
    ASSERT_EQ(all.size(), 1u);
    // The path the module saw tells which route loaded it.
    EXPECT_EQ(fs::path(all[0].path).parent_path(), run / "velmora");
    EXPECT_TRUE(fs::is_empty(run / "velmora"));

    // With both routes closed, the one error names why each failed.
    auto refused =
        open_window_module(fixture(), "fixture-identity", "relative/run", memory_file_refused);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "cannot load the window shell: no memory file: refused here; no runtime folder "
              "(XDG_RUNTIME_DIR) to unpack it into");
    // Still the one load from the first half: the second attempt ran no module code.
    EXPECT_EQ(loads(), 1u);
}

TEST_F(ModuleLoading, TheRuntimeRouteRefusesWhatItCannotTrust) {
    const fs::path run = dir / "run";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(run);
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, run / "velmora");
    auto linked = load_from_runtime_file(fixture(), run);
    ASSERT_FALSE(linked);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is written through a link";

    // An empty path and a relative one are refused alike, with the message for a runtime folder
    // that is not set.
    for (const fs::path& folder : {fs::path(), fs::path("relative/run")}) {
        auto refused = load_from_runtime_file(fixture(), folder);
        ASSERT_FALSE(refused) << folder;
        EXPECT_EQ(refused.error().message(), "no runtime folder (XDG_RUNTIME_DIR) to unpack it into");
    }
    EXPECT_EQ(loads(), 0u);
}

TEST(WindowModuleImage, UnpacksWhatWasPackedAndRefusesACorruptStream) {
    const std::string module = fixture();
    std::size_t size = BrotliEncoderMaxCompressedSize(module.size());
    std::string packed(size, '\0');
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, module.size(),
                                      reinterpret_cast<const uint8_t*>(module.data()), &size,
                                      reinterpret_cast<uint8_t*>(packed.data())));
    // Cut to the bytes written, because the loop below expects anything after the stream to be
    // refused.
    packed.resize(size);
    auto unpacked = unpack_window_module(packed);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(*unpacked, module);

    for (const std::string& broken :
         {packed.substr(0, packed.size() / 2), packed + "trailing", std::string("not brotli")}) {
        auto refused = unpack_window_module(broken);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "the embedded window module is corrupt");
    }
}

}  // namespace
}  // namespace velmora::shell
