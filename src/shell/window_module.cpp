/*
 * Unpacks the embedded window module, checks that it carries the expected identity, loads it as a
 * shared library and calls its entry function. `run_window_shell` drives these steps in that
 * order, and the identity is compared before any code of the module can run. Loading is tried from
 * a sealed memory file first and then from a short-lived file in the user's runtime folder.
 * Failures travel up as results, and the caller gets exit code 1 after one line on stderr.
 */
#include "shell/window_module.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/handle.hpp"
#include "core/process.hpp"
#include "shell/brotli_stream.hpp"

#ifndef MFD_EXEC
// Defined here for system headers that do not have the flag yet; whether the kernel knows it is
// found out when the memory file is made.
#define MFD_EXEC 0x0010U
#endif

namespace velmora::shell {

namespace {

namespace fs = std::filesystem;
using Fd = core::Handle<int, &::close, -1>;

// Refuses an unpacked module that could not be a program part (and bounds what a corrupt
// stream can make us allocate).
constexpr std::size_t module_limit = std::size_t{1} << 30;

template <class T>
std::optional<T> read_at(std::string_view bytes, std::uint64_t offset) {
    // The offset is compared first so that the subtraction cannot wrap below zero; adding offset
    // and size instead could overflow with values read from a corrupt header.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    // Copying avoids reading a structure through a pointer that may not be aligned for it.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

bool within(std::string_view bytes, std::uint64_t offset, std::uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // One write may take just part of the bytes, so the loop goes on with the rest, and a call
        // interrupted by a signal is repeated. A write that takes nothing counts as failure, or
        // the loop might never end.
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail(core::error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// All symbols are resolved at load time, so a missing library or function shows up here as an
// error with its reason and not later in the middle of a call.
Result<void*> open_path(const std::string& path) {
    // Never closed: runtime tasks may still call into the shell as the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        return fail(why ? std::string(why) : std::string("unknown error"));
    }
    return module;
}

}  // namespace

std::string fresh_module_name() {
    unsigned char random[8] = {};
    // A short read counts as failure too, since the remaining bytes would still be zero.
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // A predictable name is still safe: O_EXCL refuses anything already there.
        const auto now = static_cast<std::uint64_t>(::getpid()) ^ static_cast<std::uint64_t>(
                                                                      ::time(nullptr));
        std::memcpy(random, &now, sizeof random);
    }
    // Eight bytes give sixteen hex digits, so names all have the same length.
    std::string name = "velmora_gtk-";
    for (unsigned char byte : random) name += fmt::format("{:02x}", byte);
    return name + ".so";
}

Result<std::string> unpack_window_module(std::string_view brotli) {
    // The limit of 1 GiB is passed to the unpacker; any failure other than lack of memory is
    // reported as a corrupt module.
    auto module = unpack_brotli(brotli, module_limit);
    if (module) return std::move(*module);
    if (module.error() == UnpackFailure::out_of_memory) return fail(std::string("out of memory"));
    return fail(std::string("the embedded window module is corrupt"));
}

// Reads the identity straight from the ELF section table, without loading the module. Absent means
// that the file is not 64-bit ELF, has a broken table or lacks the section.
std::optional<std::string> window_module_identity(std::string_view module) {
    auto header = read_at<Elf64_Ehdr>(module, 0);
    // The header's own entry size must equal the structure used here, because `section` steps
    // through the table by that size. The index of the name section must lie within the table.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(Elf64_Shdr) ||
        header->e_shstrndx >= header->e_shnum) {
        return std::nullopt;
    }
    auto section = [&](std::uint64_t index) {
        return read_at<Elf64_Shdr>(module, header->e_shoff + index * sizeof(Elf64_Shdr));
    };
    auto names = section(header->e_shstrndx);
    if (!names || !within(module, names->sh_offset, names->sh_size)) return std::nullopt;
    const std::string_view name_table = module.substr(names->sh_offset, names->sh_size);
    const std::string_view wanted = window_module_identity_section;
    for (std::uint64_t i = 0; i < header->e_shnum; ++i) {
        auto entry = section(i);
        if (!entry) return std::nullopt;
        // A name offset beyond the table skips that section alone, whereas an unreadable section
        // header gives up the whole search.
        if (entry->sh_name >= name_table.size()) continue;
        auto name = name_table.substr(entry->sh_name);
        // Names lie end to end in the table, each closed by a zero byte; without this cut the name
        // would run on into the ones after it.
        name = name.substr(0, name.find('\0'));
        if (name != wanted) continue;
        // A NOBITS section takes no room in the file, so its offset and size do not describe bytes
        // that could be read.
        if (entry->sh_type == SHT_NOBITS || !within(module, entry->sh_offset, entry->sh_size)) {
            return std::nullopt;
        }
        auto text = module.substr(entry->sh_offset, entry->sh_size);
        return std::string(text.substr(0, text.find('\0')));
    }
    return std::nullopt;
}

Result<void*> load_from_memory_file(std::string_view module) {
    const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    // Kernels that know MFD_EXEC may make memory files unexecutable unless it is asked for;
    // older ones refuse the flag.
    Fd file(::memfd_create(gtk::gtk_shell_module_name, flags | MFD_EXEC));
    // EINVAL is taken as the flag being unknown, and one more attempt is made without it. Other
    // errors are final.
    if (!file && errno == EINVAL) file = Fd(::memfd_create(gtk::gtk_shell_module_name, flags));
    if (!file) return fail("no memory file: " + core::error_text(errno));
    if (auto written = write_all(file.get(), module); !written) return fail(written.error());
    // Sealing has to follow the writing, as a write-sealed file refuses further writes. The last
    // seal stops the set of seals from being changed, so what gets loaded is exactly what was
    // written.
    constexpr int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (::fcntl(file.get(), F_ADD_SEALS, seals) != 0) {
        return fail("cannot seal the memory file: " + core::error_text(errno));
    }
    // The path names this process's open descriptor, so `file` must stay open until the load
    // returns. After that it may close, as the mapping stays.
    return open_path(fmt::format("/proc/self/fd/{}", file.get()));
}

Result<void*> load_from_runtime_file(std::string_view module, const fs::path& runtime_folder,
                                     ModuleNamer name_of) {
    // A relative folder would depend on the current directory, so it is refused like an empty one.
    if (runtime_folder.empty() || !runtime_folder.is_absolute()) {
        return fail(std::string("no runtime folder (XDG_RUNTIME_DIR) to unpack it into"));
    }
    const fs::path folder_path = runtime_folder / "velmora";
    // A folder left by an earlier run is reused; its owner and mode are checked below.
    if (::mkdir(folder_path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("cannot create " + folder_path.string() + ": " + core::error_text(errno));
    }
    // Opened without following a link, so the checks below hold for the folder written into.
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return fail("cannot open " + folder_path.string() + ": " + core::error_text(errno));
    struct stat state {};
    if (::fstat(folder.get(), &state) != 0 || state.st_uid != ::geteuid()) {
        return fail(folder_path.string() + " does not belong to this user");
    }
    // Covers both an existing folder with other permissions and a new one whose mode was narrowed
    // by the umask.
    if ((state.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
        return fail("cannot make " + folder_path.string() + " private: " + core::error_text(errno));
    }
    std::string name;
    Fd file;
    // Up to eight names are tried, and only a name already taken leads to another try; any other
    // error would come back with each name.
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        name = name_of();
        // Created relative to the checked folder's descriptor. Mode 0500 applies to later opens,
        // so this descriptor can still write although the file itself is read-only and executable.
        file = Fd(::openat(folder.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500));
        if (!file && errno != EEXIST) break;
    }
    if (!file) return fail("cannot create the module file: " + core::error_text(errno));
    auto written = write_all(file.get(), module);
    // Closed by hand because closing can report a write error that came late. `release` gives up
    // ownership first, so the handle does not close the same descriptor again; if writing failed,
    // the handle closes it.
    if (written && ::close(file.release()) != 0) written = fail(core::error_text(errno));
    Result<void*> loaded = written ? open_path((folder_path / name).string())
                                   : Result<void*>(fail(written.error()));
    // Loaded or not, the file goes at once: the mapping keeps what the process needs.
    ::unlinkat(folder.get(), name.c_str(), 0);
    return loaded;
}

Result<void*> open_window_module(std::string_view module, std::string_view identity,
                                 const fs::path& runtime_folder,
                                 MemoryFileLoader from_memory_file) {
    auto carried = window_module_identity(module);
    // An empty expected identity is refused outright, so it can never match a module whose section
    // is empty.
    if (!carried || identity.empty() || *carried != identity) {
        return fail(std::string(foreign_module_message));
    }
    auto from_memory = from_memory_file(module);
    if (from_memory) return from_memory;
    fs::path folder = runtime_folder;
    // The environment is asked only when the caller named no folder. If it has none either, the
    // empty path makes the next step fail with its own message.
    if (folder.empty()) {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            folder = runtime;
        }
    }
    auto from_file = load_from_runtime_file(module, folder);
    if (from_file) return from_file;
    // Both reasons are reported, since the second alone would hide why the memory file did not
    // work.
    return fail("cannot load the window shell: " + from_memory.error().message() + "; " +
                from_file.error().message());
}

int run_window_shell(const gtk::GtkShellOptions& options, const WindowModuleImage& image) {
    auto report = [](const std::string& why) {
        std::fprintf(stderr, "error while running Velmora: %s\n", why.c_str());
        return 1;
    };
    auto module = unpack_window_module(image.brotli);
    if (!module) return report("cannot load the window shell: " + module.error().message());
    auto handle = open_window_module(*module, image.identity);
    if (!handle) return report(handle.error().message());
    // The loaded library has its own copy by now, so the unpacked bytes are given back before the
    // shell starts; `clear` alone would keep the memory reserved.
    module->clear();
    module->shrink_to_fit();
    // The entry is looked up by name and cast to the agreed function type, so the name and the
    // signature must match what the module exports.
    auto entry =
        reinterpret_cast<gtk::GtkShellEntry>(::dlsym(*handle, gtk::gtk_shell_entry_name));
    if (entry == nullptr) {
        const char* why = ::dlerror();
        return report("cannot load the window shell: " + std::string(why ? why : "no entry"));
    }
    // The shell's own return value becomes the result, and the module stays loaded afterwards.
    return entry(options);
}

}  // namespace velmora::shell
