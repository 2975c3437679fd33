#include "app/orphan_images.hpp"

#include <unistd.h>

#include <string>
#include <system_error>
#include <unordered_set>

#include "db/attachments.hpp"
#include "db/connection.hpp"
#include "db/opener.hpp"

namespace velmora::app {

namespace fs = std::filesystem;

Result<std::size_t> remove_orphan_chat_images(const db::Opener& opener,
                                              std::chrono::seconds min_age) {
    std::unordered_set<std::string> named;
    {
        auto db = opener.open();
        if (!db) return fail(std::move(db.error()));
        auto names = db::load_attachment_file_names(*db);
        if (!names) return fail(std::move(names.error()));
        named.insert(names->begin(), names->end());
    }

    // A folder replaced by a link would lead the sweep into another folder.
    const fs::path folder = opener.data_dir() / "chat-images";
    std::error_code error;
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory) return 0;

    const auto now = fs::file_time_type::clock::now();
    std::size_t removed = 0;
    // Stepped with error codes: the range form throws on a failed step.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code entry_error;
        if (entry.symlink_status(entry_error).type() != fs::file_type::regular) continue;
        if (named.contains(entry.path().filename().string())) continue;
        const auto modified = fs::last_write_time(entry.path(), entry_error);
        if (entry_error || now - modified < min_age) continue;
        // unlink never removes a directory, should one take the name meanwhile.
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace velmora::app
