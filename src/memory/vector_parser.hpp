#pragma once

// Stored vector texts parsed (and made compact) on a few worker threads while the caller goes on
// reading rows: a cold read of thousands of vectors spends most of its time parsing. Each result is
// exactly what `parse_vector` gives for its text, whichever thread parsed it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::memory {

// A stored vector kept compactly: one signed byte per value times a scale of its own, with what
// bounds the error of a cosine scored from the bytes (see vector_cache.cpp). The exact floats
// stay in the row's text, read again for the few rows whose exact score decides anything.
struct ParsedVector {
    std::vector<int8_t> codes;  // value ≈ scale × code
    float scale = 0.0f;
    float squares = 0.0f;     // Σ v² of the exact values, as cosine_similarity takes it
    float norm = 0.0f;        // ‖v‖, rounded up
    float code_norm = 0.0f;   // ‖scale × codes‖, rounded up
    float error_norm = 0.0f;  // ‖v − scale × codes‖, rounded up
    bool operator==(const ParsedVector&) const = default;
};

ParsedVector quantize_vector(std::span<const float> values);

// Null when the text is not a usable vector: not a vector, or holding a value past a float's range.
std::shared_ptr<const ParsedVector> parse_vector(std::string_view text);

class VectorTextParser {
  public:
    // Up to `workers` threads, started once the first full batch of `batch_rows` texts is
    // queued; 0 workers parses everything in `finish`, on the caller's thread.
    explicit VectorTextParser(std::size_t workers = default_workers(), std::size_t batch_rows = 32);
    ~VectorTextParser();
    VectorTextParser(const VectorTextParser&) = delete;
    VectorTextParser& operator=(const VectorTextParser&) = delete;

    // Copies the text; its result comes back at the position of this call.
    void add(std::string_view text);
    // Waits for every text (the caller's thread parses what is still queued) and answers the
    // results in the order the texts were added. Call once.
    std::vector<std::shared_ptr<const ParsedVector>> finish();

    static std::size_t default_workers();

  private:
    struct Batch {
        std::string texts;                 // the texts back to back
        std::vector<std::size_t> offsets;  // start of each text, then the end
        std::vector<std::shared_ptr<const ParsedVector>> results;
    };

    void queue_current();
    void work();
    void parse_batch(Batch& batch);

    std::size_t m_workers;
    std::size_t m_batch_rows;
    std::vector<std::unique_ptr<Batch>> m_batches;  // every batch, in order
    std::unique_ptr<Batch> m_current;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Batch*> m_queue;
    std::vector<std::string> m_spare;  // buffers of parsed batches, for the next ones
    bool m_done = false;
    std::vector<std::jthread> m_threads;
};

}  // namespace velmora::memory
