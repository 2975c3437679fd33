/*
 * Lets one process at a time use a data folder, through a file lock, and lets a later start ask
 * the holder over a local socket to show its window. claim_data_folder comes first and records the
 * lock path and socket name that the other calls rely on; answer_later_starts then listens,
 * provided the lock is held. release_data_folder gives up both, and reclaim_data_folder takes back
 * the lock alone. All of them share one process-wide state under its mutex.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/tray.hpp"
#include "core/crypto.hpp"
#include "core/handle.hpp"
#include "db/database.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// Both sides count bytes up to the length of these texts and then compare exactly, so the two
// programs must agree on them.
constexpr std::string_view show_request = "show\n";
constexpr std::string_view shown_answer = "shown\n";
// Long enough for a first start still opening its database; a holder that never answers ends it.
constexpr int answer_wait_seconds = 15;

// The process's hold on its folder. A descriptor of -1 and a source of 0 mean not held, and the
// mutex guards every field.
struct Claim {
    std::mutex mutex;
    fs::path lock_path;
    int lock_fd = -1;
    std::string socket_name;
    int listen_fd = -1;
    guint listen_source = 0;
    host::AppHandle* app = nullptr;
};

// Allocated once and never destroyed, so it stays usable while other statics are torn down at
// exit.
Claim& claim() {
    static Claim* const state = new Claim();
    return *state;
}

// An abstract socket name per data folder: no file to leave behind, and no path length limit.
std::string socket_name_for(const fs::path& data_dir) {
    std::error_code error;
    // Resolved first, so that different spellings of one folder, for instance through a link, lead
    // to the same name.
    const fs::path canonical = fs::weakly_canonical(data_dir, error);
    const std::string key = (error ? data_dir : canonical).string();
    // The name has a fixed 49 characters, 17 of prefix and 32 of hash, which fits sun_path however
    // long the folder's path is.
    return "velmora-instance-" + crypto::sha256_hex(key).substr(0, 32);
}

sockaddr_un address_of(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Every byte within the length is part of an abstract name, so trailing zeros must not be
    // counted. On Linux a 49-character name gives 2 + 1 + 49 = 52.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// -1 when the file cannot be opened, -2 when another process holds it.
int lock_file(const fs::path& path) {
    core::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return -1;
    // The lock belongs to the open descriptor, so the kernel drops it when the process ends, even
    // by a crash. The file itself stays and means nothing by its presence.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? -2 : -1;
    }
    // The caller now owns the descriptor, and closing it gives up the lock.
    return fd.release();
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into
        // an error instead of a SIGPIPE that would end the process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Asks the holder to show its window; true once it said it did.
bool ask_holder_to_show(const std::string& name) {
    core::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    socklen_t length = 0;
    const sockaddr_un address = address_of(name, length);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return false;
    }
    const timeval wait{answer_wait_seconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (!write_all(fd.get(), show_request)) return false;
    std::string answer;
    char buffer[32];
    // A stream may deliver the answer in pieces. A timeout or a closed connection ends the loop
    // with a short answer, which fails the comparison.
    while (answer.size() < shown_answer.size()) {
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer == shown_answer;
}

// One request from a later start of the same user: read it, show the window, say so.
gboolean on_later_start(gint listen_fd, GIOCondition, gpointer) {
    // Each return keeps the GLib source, so one bad or vanished peer does not stop later starts
    // from being answered.
    core::Fd peer(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) return G_SOURCE_CONTINUE;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // An abstract socket has no file permissions, so the peer's user id is asked of the kernel.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != ::getuid()) {
        return G_SOURCE_CONTINUE;
    }
    // This runs in the main loop's callback, so a silent peer may hold up each read for two
    // seconds at most.
    const timeval wait{2, 0};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string request;
    char buffer[32];
    while (request.size() < show_request.size()) {
        const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    if (request != show_request) return G_SOURCE_CONTINUE;
    host::AppHandle* app = nullptr;
    {
        // The pointer is copied under the lock and used after it, so showing the window does not
        // run with the mutex held.
        std::lock_guard lock(claim().mutex);
        app = claim().app;
    }
    if (!app) return G_SOURCE_CONTINUE;
    show_main_window(*app);
    (void)write_all(peer.get(), shown_answer);
    return G_SOURCE_CONTINUE;
}

std::string refusal(const fs::path& data_dir) {
    return fmt::format(
        "Velmora is already running with the data folder {}: only one can use it at a time. "
        "Close the other one, then start Velmora again.",
        data_dir.string());
}

}  // namespace

// Only a lock held elsewhere (-2) leads to forwarding or refusal. A folder that cannot be created
// or a lock file that cannot be opened gives the same default claim as success, but leaves lock_fd
// at -1.
InstanceClaim claim_data_folder(const fs::path& data_dir, bool window) {
    if (!db::create_data_directory(data_dir)) return {};
    Claim& state = claim();
    std::lock_guard lock(state.mutex);
    // Recorded before the attempt, since reclaim_data_folder retries with this path.
    state.lock_path = data_dir / lock_file_name;
    state.socket_name = socket_name_for(data_dir);
    const int fd = lock_file(state.lock_path);
    if (fd == -1) return {};
    if (fd >= 0) {
        state.lock_fd = fd;
        return {};
    }
    // A start without a window has nothing to bring forward and is refused without asking.
    if (window && ask_holder_to_show(state.socket_name)) {
        return {InstanceStart::forwarded,
                "Velmora is already running; its window was brought forward."};
    }
    return {InstanceStart::refused, refusal(data_dir)};
}

void release_data_folder() {
    Claim& state = claim();
    std::lock_guard lock(state.mutex);
    // The source goes before its descriptor, so the main loop never watches a closed one. The lock
    // goes last: whoever gets it finds the socket name already free. The exchanges make a second
    // call harmless.
    if (state.listen_source != 0) g_source_remove(std::exchange(state.listen_source, 0));
    if (state.listen_fd >= 0) ::close(std::exchange(state.listen_fd, -1));
    if (state.lock_fd >= 0) ::close(std::exchange(state.lock_fd, -1));
}

void reclaim_data_folder() {
    Claim& state = claim();
    std::lock_guard lock(state.mutex);
    // Does nothing when the lock is still held or no folder was ever claimed. If another process
    // took the lock meanwhile, lock_fd stays -1. Listening is not restored here.
    if (state.lock_fd >= 0 || state.lock_path.empty()) return;
    const int fd = lock_file(state.lock_path);
    if (fd >= 0) state.lock_fd = fd;
}

void answer_later_starts(host::AppHandle& app) {
    Claim& state = claim();
    std::lock_guard lock(state.mutex);
    // Set before the early returns, so a repeated call still updates the handle. It is kept as a
    // pointer, so the handle must outlive the listening.
    state.app = &app;
    if (state.lock_fd < 0 || state.listen_fd >= 0 || state.socket_name.empty()) return;
    // Non-blocking, so accept cannot stall the main loop when a peer leaves between the wake-up
    // and the call.
    core::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    socklen_t length = 0;
    const sockaddr_un address = address_of(state.socket_name, length);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 4) != 0) {
        return;
    }
    // Ownership passes to the shared state only once listening works; on the earlier returns the
    // wrapper closes the socket.
    state.listen_fd = fd.release();
    state.listen_source = g_unix_fd_add(state.listen_fd, G_IO_IN, on_later_start, nullptr);
}

}  // namespace velmora::app
