/*
 * Settings live as text rows of `profile`, while the two keys live in the keyring. The table
 * `rows` ties a row key to a field and a read rule: a save walks it to turn fields into text, and
 * a load looks stored rows up in it to turn text back, starting from the defaults. The loads share
 * read_settings_rows; load_settings_keys then adds the keys and moves a legacy `api_key` row into
 * the keyring. A save commits its rows before it touches the keyring. In QA mode neither path uses
 * the keyring.
 */
#include "db/settings_store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

#include "core/text.hpp"
#include "core/time.hpp"
#include "db/sql.hpp"
#include "keyring/key_mask.hpp"
#include "keyring/secrets.hpp"
#include "model/qa_mode.hpp"

namespace velmora::db {

namespace {

using S = model::SettingsPayload;

// The rule read_row applies to a row's text. Percent, days and count all parse as integers and
// differ only in their clamping; greeting is a text field limited to two values.
enum class Kind { text, boolean, percent, days, count, number, greeting };

using MemberPtr = std::variant<std::string S::*, bool S::*, int64_t S::*, double S::*>;

// The kind must match the type of the member: read_row picks the pointer with std::get by kind,
// which throws std::bad_variant_access when, say, a percent row points at a string.
struct Row {
    std::string_view key;
    Kind kind;
    MemberPtr member;
};

// The order in which a save writes its rows.
constexpr Row rows[] = {
    {"user_name", Kind::text, &S::user_name},
    {"companion_name", Kind::text, &S::companion_name},
    {"personality_template", Kind::text, &S::personality_template},
    {"voice_preset", Kind::text, &S::voice_preset},
    {"avatar_source", Kind::text, &S::avatar_source},
    {"avatar_local_path", Kind::text, &S::avatar_local_path},
    {"avatar_preset_id", Kind::text, &S::avatar_preset_id},
    {"avatar_data_url", Kind::text, &S::avatar_data_url},
    {"profile_bio", Kind::text, &S::profile_bio},
    {"communication_style", Kind::text, &S::communication_style},
    {"warmth", Kind::percent, &S::warmth},
    {"playfulness", Kind::percent, &S::playfulness},
    {"directness", Kind::percent, &S::directness},
    {"initiative_level", Kind::percent, &S::initiative_level},
    {"challenge_level", Kind::percent, &S::challenge_level},
    {"proactivity_mode", Kind::text, &S::proactivity_mode},
    {"catchphrases", Kind::text, &S::catchphrases},
    {"boundaries", Kind::text, &S::boundaries},
    {"starter_greeting", Kind::text, &S::starter_greeting},
    {"provider", Kind::text, &S::provider},
    {"model", Kind::text, &S::model},
    {"base_url", Kind::text, &S::base_url},
    {"thinking_level", Kind::text, &S::thinking_level},
    {"auto_play", Kind::boolean, &S::auto_play},
    {"playback_speed", Kind::number, &S::playback_speed},
    {"tts_provider", Kind::text, &S::tts_provider},
    {"tts_voice", Kind::text, &S::tts_voice},
    {"stt_provider", Kind::text, &S::stt_provider},
    {"voice_input_enabled", Kind::boolean, &S::voice_input_enabled},
    {"custom_soul_instructions", Kind::text, &S::custom_soul_instructions},
    {"greeting_mode", Kind::greeting, &S::greeting_mode},
    {"setup_complete", Kind::boolean, &S::setup_complete},
    {"show_session_details", Kind::boolean, &S::show_session_details},
    {"show_context_bar", Kind::boolean, &S::show_context_bar},
    {"memory_enabled", Kind::boolean, &S::memory_enabled},
    {"memory_retention_days", Kind::days, &S::memory_retention_days},
    {"memory_retrieval_count", Kind::count, &S::memory_retrieval_count},
    {"memory_auto_compact", Kind::boolean, &S::memory_auto_compact},
    {"image_generation_enabled", Kind::boolean, &S::image_generation_enabled},
    {"image_provider", Kind::text, &S::image_provider},
    {"image_model", Kind::text, &S::image_model},
    {"image_default_aspect_ratio", Kind::text, &S::image_default_aspect_ratio},
    {"image_default_quality", Kind::text, &S::image_default_quality},
    {"save_generated_images", Kind::boolean, &S::save_generated_images},
    {"allow_proactive_images", Kind::boolean, &S::allow_proactive_images},
    {"llm_chain", Kind::text, &S::llm_chain},
    {"tts_chain", Kind::text, &S::tts_chain},
    {"stt_chain", Kind::text, &S::stt_chain},
};
// Fails the build when a row is added or dropped without a change here. The two key fields have no
// row, so their values never reach the table through a save.
static_assert(std::size(rows) == 48);

// The order by key matters to read_settings_rows: thinking_enabled has to arrive before
// thinking_level.
constexpr std::string_view read_rows_sql =
    "SELECT key, value FROM profile WHERE category = 'settings' ORDER BY key ASC";
// `excluded` is the row the insert tried to add. Its category is copied too, since the read above
// selects by category and would otherwise miss a row first stored under another one.
constexpr std::string_view write_row_sql =
    "INSERT INTO profile (key, value, category, updated_at) VALUES (?1, ?2, 'settings', ?3) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, category = excluded.category, "
    "updated_at = excluded.updated_at";
constexpr std::string_view drop_legacy_key_sql = "DELETE FROM profile WHERE key = 'api_key'";
constexpr std::string_view count_legacy_key_sql =
    "SELECT COUNT(*) FROM profile WHERE key = 'api_key'";

// Removes one leading "+" or "-"; answers whether it was "-".
bool take_sign(std::string_view& text) {
    // The empty check comes first because front() on an empty view is undefined. "+5" and "5" both
    // answer false, but only the first is shortened.
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
}

// An optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<int64_t> parse_decimal_integer(std::string_view text) {
    std::string_view digits = text;
    const bool negative = take_sign(digits);
    if (digits.empty()) return std::nullopt;
    // Checking each character also rejects a second sign: "+-5" arrives here as "-5" and fails on
    // the "-".
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign attached so that the lowest value still fits.
    std::string signed_digits;
    signed_digits.reserve(digits.size() + 1);
    // For "-9223372036854775808" the digits alone are one above the highest int64_t, so parsing
    // them first and negating later would fail. A "+" is left off because from_chars does not
    // accept one.
    if (negative) signed_digits += '-';
    signed_digits.append(digits);
    int64_t value = 0;
    auto [end, ec] =
        std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
    // A value outside the 64-bit range ends here as nullopt, so the caller keeps the default
    // instead of a wrapped number.
    if (ec != std::errc{} || end != signed_digits.data() + signed_digits.size()) {
        return std::nullopt;
    }
    return value;
}

// An optional sign, digits with an optional fraction and exponent, or inf/infinity/nan in any
// case. Parsed without the locale (the window's toolkit sets one).
std::optional<double> parse_decimal_number(std::string_view text) {
    std::string_view body = text;
    const bool negative = take_sign(body);
    // The parameter `text` does not hide the namespace here, because a name before :: is looked up
    // only among namespaces, types and templates.
    if (text::equals_ignoring_ascii_case(body, "inf") ||
        text::equals_ignoring_ascii_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (text::equals_ignoring_ascii_case(body, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    // The scan checks the whole form before from_chars sees it, because from_chars would stop
    // quietly at trailing characters and would take a second "-" itself. "+-5" reaches this point
    // as "-5", has no mantissa digit and is refused.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass while "." and "e3" do
    // not.
    if (mantissa_digits == 0) return std::nullopt;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exponent_negative = body[i] == '-';
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (i == exponent_start) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double value = 0;
    auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // from_chars leaves the value unchanged on a range error and does not tell which end was
    // passed, so the sign of the exponent decides: "1e400" gives infinity and "1e-400" gives zero.
    if (ec == std::errc::result_out_of_range) {
        // Too large becomes infinite, too small becomes zero.
        value = exponent_negative ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc{} || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Shortest text that reads back as the same value, no exponent, no fraction when whole.
std::string number_text(double value) {
    // These spellings are ones parse_decimal_number reads back, as it ignores case.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation writes out every place: the largest double takes 309 digits and the tiny ones
    // about 327 characters with sign, so 400 is enough.
    char buffer[400];
    // Without a precision argument to_chars picks the shortest digits that read back: 2.0 gives
    // "2" and 1.25 gives "1.25".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "0";
    return std::string(buffer, end);
}

// Works from the member's type, not from the row's kind, so no clamping happens on the way out: a
// percent of 150 is written as "150" and becomes 100 when read_row loads it.
std::string row_text(const model::SettingsPayload& settings, const Row& row) {
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = settings.*member;
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<T, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(value);
            } else {
                return number_text(value);
            }
        },
        row.member);
}

// Sets the field from the row's text by the read rule of its kind; an unreadable text leaves
// the default, which is the fallback of every kind.
void read_row(model::SettingsPayload& settings, const Row& row, const std::string& text) {
    switch (row.kind) {
        case Kind::text:
            settings.*std::get<std::string S::*>(row.member) = text;
            break;
        case Kind::greeting:
            // Any text other than "silent" becomes "auto", so the field holds one of these two
            // after its row is read.
            settings.*std::get<std::string S::*>(row.member) = text == "silent" ? "silent" : "auto";
            break;
        case Kind::boolean:
            // Both spellings count as true, though row_text writes only "true". Any other text, an
            // empty one included, reads as false whatever the default is.
            settings.*std::get<bool S::*>(row.member) = text == "1" || text == "true";
            break;
        case Kind::percent:
        case Kind::days:
        case Kind::count: {
            auto value = parse_decimal_integer(text);
            // Leaving before the assignment keeps the default already in the field.
            if (!value) break;
            // Out-of-range numbers are pulled to the nearest limit, not refused: a percent of "-5"
            // becomes 0 and a count of "0" becomes 1. Days pass through as parsed.
            if (row.kind == Kind::percent) *value = std::clamp<int64_t>(*value, 0, 100);
            if (row.kind == Kind::count) *value = std::clamp<int64_t>(*value, 1, 10);
            settings.*std::get<int64_t S::*>(row.member) = *value;
            break;
        }
        case Kind::number:
            if (auto value = parse_decimal_number(text)) {
                settings.*std::get<double S::*>(row.member) = *value;
            }
            break;
    }
}

// Answers nullptr for a key outside the table. That is normal: read_settings_rows handles the two
// older keys itself and ignores other unknown ones.
const Row* find_row(std::string_view key) {
    for (const auto& row : rows) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

}  // namespace

// The caller supplies the time so that all rows of one save can carry the same stamp. Within an
// open transaction the write joins it; otherwise execute takes the writer lock for this one
// statement.
Result<void> write_settings_row(Connection& db, std::string_view key, std::string_view value,
                                std::string_view updated_at) {
    return execute(db, write_row_sql, key, value, updated_at);
}

namespace {

// The legacy key travels beside the settings, not in their api_key field, so that only
// load_settings_keys decides whether it is used.
struct StoredRows {
    model::SettingsPayload settings;
    std::optional<std::string> legacy_key;
};

// The settings rows over the defaults, without the keys; none when there is no settings row.
Result<std::optional<StoredRows>> read_settings_rows(Connection& db) {
    StoredRows stored{model::default_settings(), std::nullopt};
    struct KeyValue {
        std::string key;
        std::string value;
    };
    // All rows are copied out before any is interpreted, so the statement is gone by the time a
    // caller turns to the keyring.
    auto stored_rows =
        query_records(db, read_rows_sql, [](const Statement& row) -> Result<KeyValue> {
            RowReader r(row);
            // Braces evaluate their items from left to right, which the two reads rely on: the
            // first text is the key, the second the value. A constructor call in parentheses would
            // not promise that order.
            KeyValue kv{r.text(), r.text()};
            if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
            return kv;
        });
    if (!stored_rows) return fail(std::move(stored_rows.error()));
    for (const auto& [key, value] : *stored_rows) {
        if (const Row* row = find_row(key)) {
            read_row(stored.settings, *row, value);
        } else if (key == "api_key") {
            stored.legacy_key = value;
        } else if (key == "thinking_enabled") {
            // Rows come in key order, so a later thinking_level row still decides.
            if (stored.settings.thinking_level == "off" && (value == "1" || value == "true")) {
                stored.settings.thinking_level = "high";
            }
        }
    }
    // Any row of the category counts, even one whose key is unknown: such a table gives the
    // defaults, not none.
    if (stored_rows->empty()) return std::optional<StoredRows>{};
    // Blanked whatever the defaults hold, so a caller that never asks the keyring hands out no
    // key.
    stored.settings.api_key.clear();
    stored.settings.image_api_key.clear();
    return std::optional<StoredRows>(std::move(stored));
}

// A key as stored; nullopt when the keyring is locked and the caller reads that as no key.
Result<std::optional<std::string>> load_key(std::string_view key_id, LockedKeys locked) {
    if (locked == LockedKeys::read_as_absent) return keyring::load_api_key_unless_locked(key_id);
    // In this mode a locked keyring comes back as an error, so nullopt arises only from the other
    // mode.
    auto key = keyring::load_api_key(key_id);
    if (!key) return fail(key.error());
    return std::optional<std::string>(std::move(*key));
}

// Shared by both loads that need keys. The keyring entries are found by ids derived from the
// settings, so the rows have to be read first.
Result<std::optional<model::SettingsPayload>> load_settings_keys(Connection& db,
                                                                 bool with_image_key,
                                                                 LockedKeys locked) {
    auto stored = read_settings_rows(db);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<model::SettingsPayload>{};
    model::SettingsPayload settings = std::move((*stored)->settings);
    const std::optional<std::string>& legacy_key = (*stored)->legacy_key;
    // Leaves before the keyring is used, with both keys empty and any legacy row still in place.
    if (model::is_qa_mode()) return std::optional<model::SettingsPayload>(std::move(settings));

    auto chat_key = load_key(keyring::chat_key_id(settings), locked);
    if (!chat_key) return fail(chat_key.error());
    // After this, a locked keyring and a missing key look alike in api_key; the later test
    // therefore asks chat_key itself.
    settings.api_key = chat_key->value_or("");
    if (with_image_key) {
        auto image_key = load_key(keyring::image_key_id(settings), locked);
        if (!image_key) return fail(image_key.error());
        settings.image_api_key = image_key->value_or("");
    }
    // With the keyring locked a key of the older layout can move neither into it nor away.
    if (!*chat_key) return std::optional<model::SettingsPayload>(std::move(settings));

    // A key already in the keyring wins over the legacy one, and a legacy value of blanks is not
    // copied.
    if (settings.api_key.empty() && legacy_key && !text::trim(*legacy_key).empty()) {
        // The keyring gets the key before the row is deleted. If this fails, the row stays and the
        // next load tries again; if the process stops in between, the next load finds the key
        // stored and only deletes the row.
        if (auto r = keyring::save_api_key(keyring::chat_key_id(settings), *legacy_key); !r) {
            return fail(r.error());
        }
        settings.api_key = *legacy_key;
    }
    // The legacy row goes whatever its category; an ordinary read, with none, writes nothing.
    auto legacy_rows = query_int64(db, count_legacy_key_sql);
    if (!legacy_rows) return fail(legacy_rows.error());
    // Counting first spares the usual load the writer lock, which execute would take even to
    // delete nothing.
    if (*legacy_rows > 0) {
        if (auto r = execute(db, drop_legacy_key_sql); !r) return fail(r.error());
    }
    return std::optional<model::SettingsPayload>(std::move(settings));
}

}  // namespace

// A legacy key found among the rows is dropped from the answer and stays in the table, as moving
// it would need the keyring.
Result<std::optional<model::SettingsPayload>> load_settings_without_keys(Connection& db) {
    auto stored = read_settings_rows(db);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<model::SettingsPayload>{};
    return std::optional<model::SettingsPayload>(std::move((*stored)->settings));
}

Result<std::optional<model::SettingsPayload>> load_settings(Connection& db, LockedKeys locked) {
    return load_settings_keys(db, true, locked);
}

// Leaves image_api_key empty, but still moves a legacy chat key.
Result<std::optional<model::SettingsPayload>> load_settings_with_chat_key(Connection& db,
                                                                          LockedKeys locked) {
    return load_settings_keys(db, false, locked);
}

Result<model::SettingsPayload> save_settings(const db::Opener& opener,
                                             model::SettingsPayload payload) {
    auto db = opener.open();
    if (!db) return fail(db.error());
    const std::string now = time::now_rfc3339();
    {
        // Immediate mode takes SQLite's write lock at the start, so the loop cannot read first and
        // then fail to become a writer. The enclosing block ends the transaction before the
        // keyring calls, which may wait on an unlock prompt.
        auto transaction = Transaction::begin(*db, Transaction::Mode::immediate);
        if (!transaction) return fail(transaction.error());
        for (const auto& row : rows) {
            if (auto r = write_settings_row(*db, row.key, row_text(payload, row), now); !r) {
                return fail(r.error());
            }
        }
        if (auto r = execute(*db, drop_legacy_key_sql); !r) return fail(r.error());
        if (auto r = transaction->commit(); !r) return fail(r.error());
    }

    model::SettingsPayload saved = payload;
    // The keys sent in are neither stored nor returned; only the rows were saved.
    if (model::is_qa_mode()) {
        saved.api_key.clear();
        saved.image_api_key.clear();
        return saved;
    }

    // The mask stands for the key already stored: leave that entry alone.
    const std::string chat_id = keyring::chat_key_id(payload);
    const std::string image_id = keyring::image_key_id(payload);
    if (!keyring::is_key_mask(payload.api_key)) {
        // The rows are committed by now, so an error from here on concerns the keys alone and the
        // saved rows stay.
        if (auto r = keyring::save_api_key(chat_id, payload.api_key); !r) return fail(r.error());
    }
    if (!keyring::is_key_mask(payload.image_api_key)) {
        if (auto r = keyring::save_api_key(image_id, payload.image_api_key); !r) {
            return fail(r.error());
        }
    }
    // The keys are read back because the payload may hold only the mask or a blank; the masks in
    // the answer thus reflect what the keyring holds.
    auto chat_key = keyring::load_api_key(chat_id);
    if (!chat_key) return fail(chat_key.error());
    auto image_key = keyring::load_api_key(image_id);
    if (!image_key) return fail(image_key.error());
    saved.api_key = keyring::mask_key(*chat_key);
    saved.image_api_key = keyring::mask_key(*image_key);
    return saved;
}

Result<json::RawJson> save_settings_command(const db::Opener& opener,
                                            model::SettingsPayload payload) {
    auto saved = save_settings(opener, std::move(payload));
    if (!saved) return fail(saved.error());
    // The JSON is built from the answer of save_settings, whose keys are masked or empty, not from
    // the payload that came in.
    return json::RawJson{settings_response_value(std::move(*saved))};
}

}  // namespace velmora::db
