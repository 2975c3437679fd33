#pragma once

// The kept vectors of one kind written beside the database, so that a new process reads them
// back instead of parsing every stored text again. Derived data only: the rows stay the truth.
// The file carries the stamps' summary it was taken at; the reader brings what it read up to the
// stamps as they are, as it does with vectors kept in memory. A file that is missing, of another
// format or damaged (its checksum) reads as none.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/memory_vectors.hpp"
#include "memory/vector_parser.hpp"

namespace velmora::memory {

struct FileRow {
    db::VectorKey key;
    std::shared_ptr<const ParsedVector> parsed;  // null: the text is not a vector
};

struct VectorFile {
    db::VectorStampSummary summary;
    std::vector<FileRow> rows;
};

// Beside the database: one file per kind.
std::filesystem::path vector_file_path(std::string_view database, std::string_view source_type);
// Every kind's file of the database.
void remove_vector_files(std::string_view database);

std::optional<VectorFile> read_vector_file(const std::filesystem::path& path);
struct FileRowView {
    std::string_view id;
    std::string_view source_id;
    int64_t stamp = 0;
    const ParsedVector* parsed = nullptr;  // null: the text is not a vector
};

// Written whole under another name, then renamed over the old. False when it could not be.
bool write_vector_file(const std::filesystem::path& path, const db::VectorStampSummary& summary,
                       const std::vector<FileRowView>& rows);

}  // namespace velmora::memory
