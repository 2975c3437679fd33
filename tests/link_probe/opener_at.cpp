// Declares the tests' opener hook by hand, as a program might to open a database from a bare
// path, and links against the back end alone: the link must fail, for the hook lives only in the
// test hooks library.

#include <filesystem>

#include "db/opener.hpp"

int main() {
    auto opener = velmora::db::testing_hook::opener_at("/tmp/velmora-probe.sqlite3");
    return opener.open() ? 0 : 1;
}
