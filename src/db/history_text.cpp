/*
 * Streams query rows into a JSON writer without building records. Both public functions step a
 * statement and pass each row to write_row, which walks the record's field list and reads the
 * matching columns. For messages, the attachments are first gathered into finished JSON lists
 * keyed by message id, and each list is then copied into its message as raw text. The SELECT lists
 * and the record fields must therefore stay in step.
 */
#include "db/history_text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <sqlite3.h>

#include "core/text_hash.hpp"
#include "db/columns.hpp"
#include "db/history_queries.hpp"
#include "db/sql.hpp"
#include "model/chat.hpp"

namespace velmora::db {
namespace {

template <class Record, json::KeyOrder order, class Extra>
Result<void> write_row_in(const Statement& row, json::Writer& out, Extra& extra) {
    Result<void> status;
    auto member = [&](const auto& f, auto position) {
        // The walk over the fields cannot be broken off, so after a failure the remaining fields
        // are passed over and the first error is kept.
        if (!status) return;
        using Member = std::remove_cvref_t<decltype(std::declval<Record&>().*(f.member))>;
        // The position is the column number in either key order, which is why reordering a
        // record's fields without its SELECT list would read the wrong columns.
        constexpr int column = static_cast<int>(decltype(position)::value);
        out.key(f.key);
        if constexpr (std::is_same_v<Member, std::string> ||
                      std::is_same_v<Member, std::optional<std::string>>) {
            if constexpr (!std::is_same_v<Member, std::string>) {
                // Only optional fields turn NULL into JSON null; for a plain string the reader
                // decides what NULL means.
                if (sqlite3_column_type(row.get(), column) == SQLITE_NULL) return out.null();
            }
            auto text = read_text_view(row, column);
            if (!text) {
                status = fail(std::move(text.error()));
            } else {
                out.string(*text);
            }
        } else if constexpr (std::is_same_v<Member, int64_t> ||
                             std::is_same_v<Member, std::optional<int64_t>>) {
            if constexpr (!std::is_same_v<Member, int64_t>) {
                if (sqlite3_column_type(row.get(), column) == SQLITE_NULL) return out.null();
            }
            auto value = read_int64(row, column);
            if (!value) {
                status = fail(std::move(value.error()));
            } else {
                out.integer(*value);
            }
        } else {
            // The key is already written, so extra has to supply exactly one value for it.
            extra(out, f.key);
        }
    };
    out.begin_object();
    json::for_each_field_in<Record, order>(member);
    out.end_object();
    return status;
}

// Writes the current row as a `Record` object: the record's field i is the row's column i, and
// a field no column holds (a list) is written by `extra`. A failure reports the first failing
// column from the left, as the record readers do, whatever order the keys are written in.
template <class Record, class Extra>
Result<void> write_row(const Statement& row, json::Writer& out, json::KeyOrder order,
                       Extra&& extra) {
    if (order == json::KeyOrder::declared) {
        return write_row_in<Record, json::KeyOrder::declared>(row, out, extra);
    }
    // Sorted keys may meet a later column first. If content and role both fail, the sorted pass
    // stops at content though role is further left. The second pass, into a scratch text, exists
    // to find the leftmost error, so extra may be called twice for a row.
    auto written = write_row_in<Record, json::KeyOrder::sorted>(row, out, extra);
    if (written) return written;
    std::string scratch;
    json::Writer left_to_right(scratch);
    return write_row_in<Record, json::KeyOrder::declared>(row, left_to_right, extra);
}

// For records whose every field has a column; it writes nothing, so a list field would be left
// without a value.
constexpr auto no_lists = [](json::Writer&, std::string_view) {};

// The attachments of each message id, each list already JSON text.
using AttachmentLists = std::unordered_map<std::string, std::string, core::TextHash, std::equal_to<>>;

// One query fetches the attachments of all messages, and rows are appended to their message's list
// as they come, which keeps the query's order within each list.
Result<AttachmentLists> read_attachment_lists(Connection& db, json::KeyOrder order) {
    auto statement =
        prepare(db, std::string(attachment_select) + "WHERE attachments.message_id IS NOT NULL" +
                        std::string(attachment_order));
    if (!statement) return fail(std::move(statement.error()));
    AttachmentLists lists;
    while (true) {
        auto more = statement->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        std::string scratch;
        auto message_id = read_text_view(*statement, 1);
        // Column 1 is message_id. If it cannot be read, the row still goes through write_row into
        // a scratch text, so that the error reported is that of the leftmost bad column, perhaps
        // the id before it.
        std::string& list = message_id ? lists[std::string(*message_id)] : scratch;
        // Each row gets a fresh writer, so brackets and commas are placed by hand: the first row
        // starts "[", the second adds ",", and the closing "]" follows once all rows are read.
        list += list.empty() ? '[' : ',';
        json::Writer out(list);
        if (auto ok = write_row<model::MessageAttachment>(*statement, out, order, no_lists); !ok) {
            return fail(std::move(ok.error()));
        }
    }
    for (auto& [id, list] : lists) list += ']';
    return lists;
}

}  // namespace

Result<void> write_conversation_list(Connection& db, json::Writer& out, json::KeyOrder order) {
    auto statement = prepare(db, conversation_list_sql);
    if (!statement) return fail(std::move(statement.error()));
    out.begin_array();
    while (true) {
        auto more = statement->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (auto ok = write_row<model::ConversationSummary>(*statement, out, order, no_lists);
            !ok) {
            return ok;
        }
    }
    out.end_array();
    return {};
}

Result<void> write_all_messages(Connection& db, json::Writer& out, json::KeyOrder order) {
    auto statement = prepare(db, std::string(message_columns) + std::string(all_messages_order));
    if (!statement) return fail(std::move(statement.error()));
    // Read at the first message, so that no messages means no attachment read; a failure there
    // counts only once every message has been read.
    std::optional<Result<AttachmentLists>> attachments;
    out.begin_array();
    while (true) {
        auto more = statement->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (!attachments) attachments = read_attachment_lists(db, order);
        // Stays null for a message without attachments, and for all messages if the attachment
        // read failed; both are written as "[]", and the failure is returned after the loop.
        const std::string* list = nullptr;
        if (*attachments && !(*attachments)->empty()) {
            // An unreadable id is not reported here, since write_row reads the same column and
            // fails on it.
            if (auto id = read_text_view(*statement, 0)) {
                auto found = (*attachments)->find(*id);
                if (found != (*attachments)->end()) list = &found->second;
            }
        }
        auto lists = [&](json::Writer& w, std::string_view) { w.raw(list ? *list : "[]"); };
        if (auto ok = write_row<model::ChatMessage>(*statement, out, order, lists); !ok) return ok;
    }
    out.end_array();
    if (attachments && !*attachments) return fail(std::move(attachments->error()));
    return {};
}

}  // namespace velmora::db
