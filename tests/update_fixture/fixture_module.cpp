// A small module for the loader's tests: it carries an identity like the window module, leaves a
// mark when its code first runs (at load), and answers one call. The mark says what the module
// was loaded from while that file still existed: its path, its mode and its folder's, its seals,
// and what a write into it met (0 when it went through).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __attribute__((used, section(".velmora_identity")))
const char velmora_fixture_identity[] = "fixture-identity";

extern "C" __attribute__((visibility("default"))) int velmora_fixture_answer() {
    return 42;
}

namespace {

unsigned mode_of(const std::string& path) {
    struct stat state {};
    return ::stat(path.c_str(), &state) == 0 ? state.st_mode & 07777 : 0;
}

// Writes back the byte already there, so a file left writable is not changed by the probe.
int write_error(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    char byte = 0;
    int error = 0;
    if (::pread(fd, &byte, 1, 0) != 1 || ::pwrite(fd, &byte, 1, 0) != 1) error = errno;
    ::close(fd);
    return error;
}

__attribute__((constructor)) void mark_loaded() {
    const char* marker = std::getenv("VELMORA_FIXTURE_MARKER");
    if (!marker || !*marker) return;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&velmora_fixture_answer), &info) == 0 || !info.dli_fname) {
        return;
    }
    const std::string path = info.dli_fname;
    const std::string folder = path.substr(0, path.rfind('/'));
    int seals = -1;
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        seals = ::fcntl(fd, F_GET_SEALS);
        ::close(fd);
    }
    if (std::FILE* file = std::fopen(marker, "a")) {
        std::fprintf(file, "loaded %s %o %o %d %d\n", path.c_str(), mode_of(path), mode_of(folder),
                     seals, write_error(path));
        std::fclose(file);
    }
}

}  // namespace
