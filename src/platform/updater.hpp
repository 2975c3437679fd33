#pragma once

// The self-updater: asks the release feed whether a newer version is offered, downloads the
// package (the new program file) into a temporary folder while reporting progress, checks its
// minisign signature against the build's key, and only then stages it beside the running
// program and renames it over the program file in one step.
//
// Updates are only offered to a per-user install: the running program's folder lies inside the
// user's `~/.local` (or `$XDG_DATA_HOME`), and the user can write both the folder and the
// program file. A build tree or a system package is never overwritten.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http.hpp"
#include "core/result.hpp"
#include "core/thread_contract.hpp"

namespace velmora::platform {

inline constexpr std::string_view insecure_endpoint_message =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view update_in_progress_message = "Update already in progress";
inline constexpr std::string_view insecure_download_message =
    "update download refused: the release address must use https and carry no user name or "
    "password";

inline constexpr std::string_view update_target = "linux";
inline constexpr std::string_view update_arch = "x86_64";

struct UpdaterConfig {
    // The feed address with "{{target}}", "{{arch}}" and "{{current_version}}"; empty: no feed.
    std::string endpoint;
    // The Base64 minisign public key; empty: nothing could be verified, so nothing is offered.
    std::string public_key;
    std::string current_version;
    // The running program's file, which an update replaces.
    std::filesystem::path program;
    bool per_user_install = false;
    // The feed is a test's loopback fake, which speaks plain http.
    bool loopback_feed = false;
};

// The download of a release file follows at most this many redirects.
inline constexpr std::size_t redirect_limit = 5;

// Whether the release download may follow a redirect from `from` to `to`: https to https, or
// between loopback addresses under a test's loopback feed; never to an address that carries
// user-info, so no hop can add a credential. Other calls of the back end follow no redirects.
bool redirect_allowed(const core::http::Address& from, const core::http::Address& to,
                      bool loopback_feed);

// Whether the release document's own address may be fetched, by the same rules as a hop: https
// without user-info, or a loopback address under a test's loopback feed.
bool first_address_allowed(const core::http::Address& address, bool loopback_feed);

// The folders under which a program counts as installed for this user alone.
struct InstallRoots {
    std::filesystem::path home;       // its ".local" folder counts
    std::filesystem::path data_home;  // $XDG_DATA_HOME when set
};

InstallRoots install_roots_from_environment();
bool is_per_user_install(const std::filesystem::path& program, const InstallRoots& roots);

// A key for a test's loopback feed alone: with the feed left at the build's own address the
// variable is ignored, so it cannot make a real release trust another signer.
inline constexpr std::string_view test_public_key_variable = "VELMORA_TEST_UPDATER_PUBLIC_KEY";

// The configuration of this process: the feed in force (host/hosted), the build's key and
// version, the running program.
UpdaterConfig updater_config(std::string_view public_key, std::string_view version);

// The feed address for one check.
std::string feed_address(std::string_view endpoint, std::string_view current_version);

// Progress events of a download come at most this often.
inline constexpr std::chrono::milliseconds progress_interval{250};

// Whether a signature's trusted comment names `version`: one of its fields, separated by spaces
// or tabs, reads "version:" and the version (a release is signed with
// `minisign -S -t "version:1.2.3"`).
bool names_version(std::string_view trusted_comment, std::string_view version);

struct AvailableUpdate {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    nlohmann::ordered_json raw_json;
    std::string url;
    std::string signature;
};

// The feed's release document; the messages start "invalid release document: ".
Result<AvailableUpdate> read_release(std::string_view body);

// No update (null) when no feed is set, the install is not the user's own, the feed answers 204
// or offers a version that is not newer. The https rule comes before any request.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterConfig& config);

// Receives the channel messages: {"event":"Started","data":{"contentLength":N|null}}, then
// {"event":"Progress","data":{"chunkLength":N}} per piece, then {"event":"Finished"}.
using UpdateListener = std::function<void(const nlohmann::ordered_json& message)>;

Result<void> download_and_install(const UpdaterConfig& config, const AvailableUpdate& update,
                                  const UpdateListener& on_event);

// Replaces `program` by `package` through a staged copy in the program's folder and one rename;
// the program keeps its permissions. On failure the program is untouched.
Result<void> install_program(const std::filesystem::path& package,
                             const std::filesystem::path& program);

// The updater of a running shell: offered updates are held as resources by id until closed, and
// one download-and-install runs at a time.
class VELMORA_ANY_THREAD Updater {
  public:
    explicit Updater(UpdaterConfig config) : m_config(std::move(config)) {}

    // null, or {rid, currentVersion, version, date, body, rawJson}.
    Result<nlohmann::ordered_json> check();
    Result<void> download_and_install(std::uint64_t rid, const UpdateListener& on_event);
    // False when no such resource is held.
    bool close(std::uint64_t rid);
    // An update has been installed over the program in this run.
    bool installed() const;
    const std::filesystem::path& program() const { return m_config.program; }

  private:
    const UpdaterConfig m_config;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, AvailableUpdate> m_updates;
    std::uint64_t m_next_rid = 1;
    bool m_busy = false;
    bool m_installed = false;
};

}  // namespace velmora::platform
