/*
 * Packs the kept vectors of one kind into one flat byte image and unpacks it again: a fixed
 * header, then the rows back to back with nothing to mark the fields. Writer and reader therefore
 * have to name the same fields in the same order and widths, and a change on one side needs the
 * same change on the other. Numbers are copied as they lie in memory, so an image suits machines
 * of the same byte order. Reading goes from cheap checks to costly ones and gives up at the first
 * mismatch.
 */
#include "memory/vector_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace velmora::memory {

namespace {

// Compared before any other header field is used. A change to the layout of header or rows needs a
// new value here, or files already on disk would be read under the wrong layout.
constexpr char magic[8] = {'V', 'L', 'M', 'V', 'E', 'C', '0', '1'};
// `remove_vector_files` knows a kind only through this list: one left out keeps its file when the
// memory tables are emptied.
constexpr std::string_view kinds[] = {"episode", "semantic_fact", "relationship_event"};

// Copied to and from the file as raw memory: 8 bytes of magic and five 8-byte numbers make 48 with
// no padding between. The checksum covers the payload, not these fields.
struct Header {
    char magic[8];
    int64_t rows;
    int64_t newest;
    uint64_t count;
    uint64_t payload_bytes;
    uint64_t checksum;
};

// Over 8 bytes at a time: enough to tell a damaged file, quick beside reading it.
uint64_t checksum_of(std::string_view bytes) {
    // The length goes into the start value because the tail is filled up with zeros: "a" and "a"
    // followed by a zero byte would otherwise hash the same word.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        h = std::rotl(h ^ (word * 0xff51afd7ed558ccdull), 29) * 0xc4ceb9fe1a85ec53ull;
    }
    // A payload of 20 bytes takes two rounds above and leaves 4 bytes here. This round also runs
    // when nothing is left.
    uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    h = std::rotl(h ^ (tail * 0xff51afd7ed558ccdull), 29) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 31);
}

// For plain numbers only: a type holding a pointer or padding would write bytes that mean nothing
// to the reader.
template <class T>
void put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The length comes first and no terminator follows, so a text may hold zero bytes.
void put_text(std::string& out, std::string_view text) {
    put(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// A cursor over bytes it does not own, which must outlive it and the views from `get_bytes`.
// `m_at` never passes the end, so the bytes left are found by a subtraction that cannot wrap;
// adding a damaged length to `m_at` could.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    template <class T>
    bool get(T& value) {
        if (m_bytes.size() - m_at < sizeof value) return false;
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool get_bytes(std::size_t n, std::string_view& out) {
        if (m_bytes.size() - m_at < n) return false;
        out = m_bytes.substr(m_at, n);
        m_at += n;
        return true;
    }
    bool get_text(std::string& out) {
        uint32_t n = 0;
        std::string_view text;
        if (!get(n) || !get_bytes(n, text)) return false;
        out.assign(text);
        return true;
    }
    bool done() const { return m_at == m_bytes.size(); }

  private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

}  // namespace

// Only the directory of the database counts: data/main.db with the kind "episode" gives
// data/memory-vectors-episode.cache.
std::filesystem::path vector_file_path(std::string_view database, std::string_view source_type) {
    std::filesystem::path path(database);
    return path.parent_path() / ("memory-vectors-" + std::string(source_type) + ".cache");
}

void remove_vector_files(std::string_view database) {
    // An empty name would otherwise point at files in the current directory.
    if (database.empty()) return;
    for (std::string_view kind : kinds) {
        std::error_code ignored;
        std::filesystem::remove(vector_file_path(database, kind), ignored);
    }
}

std::optional<VectorFile> read_vector_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Header header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
    if (std::memcmp(header.magic, magic, sizeof magic) != 0) return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // Checked before the payload is allocated, so a damaged length cannot ask for a huge buffer.
    if (error || size != sizeof header + header.payload_bytes) return std::nullopt;
    std::string payload(header.payload_bytes, '\0');
    if (!in.read(payload.data(), static_cast<std::streamsize>(payload.size()))) {
        return std::nullopt;
    }
    if (checksum_of(payload) != header.checksum) return std::nullopt;

    VectorFile file;
    file.summary = {header.rows, header.newest};
    // Every row takes at least its two lengths, stamp and flag: a count above that is damage.
    if (header.count > payload.size() / 17) return std::nullopt;
    // The count is outside the checksum, hence the bound above: a payload of 1700 bytes can
    // reserve at most 100 rows.
    file.rows.reserve(header.count);
    Reader reader(payload);
    for (uint64_t i = 0; i < header.count; ++i) {
        FileRow row;
        uint8_t usable = 0;
        if (!reader.get_text(row.key.id) || !reader.get_text(row.key.source_id) ||
            !reader.get(row.key.stamp) || !reader.get(usable) || usable > 1) {
            return std::nullopt;
        }
        if (usable) {
            auto parsed = std::make_shared<ParsedVector>();
            uint32_t dims = 0;
            std::string_view codes;
            if (!reader.get(dims) || !reader.get(parsed->scale) || !reader.get(parsed->squares) ||
                !reader.get(parsed->norm) || !reader.get(parsed->code_norm) ||
                !reader.get(parsed->error_norm) || !reader.get_bytes(dims, codes)) {
                return std::nullopt;
            }
            // `get_bytes` has already shown that `dims` bytes exist. They are copied because the
            // payload ends with this function.
            parsed->codes.resize(dims);
            std::memcpy(parsed->codes.data(), codes.data(), dims);
            row.parsed = std::move(parsed);
        }
        file.rows.push_back(std::move(row));
    }
    // Bytes left over mean the count and the payload disagree.
    if (!reader.done()) return std::nullopt;
    return file;
}

bool write_vector_file(const std::filesystem::path& path, const db::VectorStampSummary& summary,
                       const std::vector<FileRowView>& rows) {
    std::string payload;
    std::size_t bytes = 0;
    for (const auto& row : rows) {
        // The fixed part of a row takes at most 41 bytes (two lengths, stamp, flag, dimension and
        // five floats), so 64 leaves room and the payload does not grow while it is filled.
        bytes += 64 + row.id.size() + row.source_id.size();
        if (row.parsed) bytes += row.parsed->codes.size();
    }
    payload.reserve(bytes);
    for (const auto& row : rows) {
        put_text(payload, row.id);
        put_text(payload, row.source_id);
        put(payload, row.stamp);
        // A row whose text is no vector is written too, so the reader learns that about its stamp
        // without parsing the text.
        put(payload, static_cast<uint8_t>(row.parsed != nullptr));
        if (!row.parsed) continue;
        const ParsedVector& v = *row.parsed;
        put(payload, static_cast<uint32_t>(v.codes.size()));
        for (float f : {v.scale, v.squares, v.norm, v.code_norm, v.error_norm}) put(payload, f);
        payload.append(reinterpret_cast<const char*>(v.codes.data()), v.codes.size());
    }
    Header header{};
    std::memcpy(header.magic, magic, sizeof magic);
    header.rows = summary.rows;
    header.newest = summary.newest;
    header.count = rows.size();
    header.payload_bytes = payload.size();
    header.checksum = checksum_of(payload);

    // In the same directory as the target, so the rename stays within one file system and readers
    // see the old file or the new one.
    std::filesystem::path temporary = path;
    temporary += ".new";
    {
        // Only the user reads what their memories say, as with the database.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool written = true;
        for (std::string_view part :
             {std::string_view(reinterpret_cast<const char*>(&header), sizeof header),
              std::string_view(payload)}) {
            // A write may take only part of the bytes; the rest goes in the next round. An
            // interrupted call is repeated, while a result of zero counts as failure and so cannot
            // loop forever.
            while (written && !part.empty()) {
                const ssize_t n = ::write(fd, part.data(), part.size());
                if (n < 0 && errno == EINTR) continue;
                written = n > 0;
                if (written) part.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        // `close` stands first so that the descriptor is released even after a failed write; its
        // own error counts as well, as it can report a write that failed late.
        written = ::close(fd) == 0 && written;
        if (!written) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

}  // namespace velmora::memory
