#include "db/qa_seed.hpp"

namespace velmora::db {

Result<void> seed_qa_settings(Connection&) {
    return {};
}

Result<void> seed_qa_conversation(Connection&) {
    return {};
}

}  // namespace velmora::db
