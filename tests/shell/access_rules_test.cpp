/*
 * Checks two allow-lists against tables: which command keys a window may call, and which addresses
 * the opener may open. The first table sends key, window label and locality through admit_call,
 * the second sends bare addresses through url_in_opener_scope.
 */
#include "shell/access_rules.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(AccessRules, AdmitsTheGrantedKeysFromTheMainWindowOnly) {
    struct Case {
        const char* key;
        const char* window;
        bool local;
        bool admitted;
    };
    // Several refusals change one thing against an admitted row: restart is admitted from main and
    // refused from other, and event|listen is refused once local is false. The last four keys show
    // that a key has to match whole and in its exact case.
    const Case cases[] = {
        {"plugin:dialog|open", "main", true, true},
        {"plugin:updater|check", "main", true, true},
        {"plugin:event|listen", "main", true, true},
        {"plugin:resources|close", "main", true, true},
        {"plugin:opener|open_url", "main", true, true},
        {"plugin:process|restart", "main", true, true},
        {"plugin:process|restart", "other", true, false},
        {"plugin:process|exit", "main", true, false},
        {"plugin:window|title", "main", true, true},
        {"plugin:dialog|open", "other", true, false},
        {"plugin:updater|check", "other", true, false},
        {"plugin:event|listen", "other", true, false},
        {"plugin:event|listen", "main", false, false},
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:webview|create_webview", "main", true, false},
        {"plugin:app|app_hide", "main", true, false},
        {"plugin:opener|open_path", "main", true, false},
        {"plugin:shell|execute", "main", true, false},
        {"plugin:shell|spawn", "main", true, false},
        {"plugin:dialog", "main", true, false},
        {"plugin:|open", "main", true, false},
        {"plugin:dialog|open|x", "main", true, false},
        {"plugin:DIALOG|open", "main", true, false},
    };
    for (const auto& c : cases) {
        auto admitted = admit_call(c.key, c.window, c.local);
        EXPECT_EQ(admitted.has_value(), c.admitted) << c.key << " from " << c.window;
        // A call admitted by mistake has no error to read; the check above has already failed for
        // it.
        if (!c.admitted && !admitted) {
            EXPECT_EQ(admitted.error().message(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
    // Counts the whole grant list, of which the table holds a sample, so adding or removing a
    // grant means changing this number too.
    EXPECT_EQ(granted_key_count(), 116u);
}

TEST(AccessRules, OpenerScope) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme has to stand at the very start: a leading space is enough to refuse an https
    // address.
    const Case cases[] = {
        {"mailto:a@b.c", true},
        {"tel:+123", true},
        {"http://example.com", true},
        {"https://example.com/x?y", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://host/", false},
        {"velmora://localhost/", false},
        {"", false},
        {" https://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_in_opener_scope(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace velmora::shell
