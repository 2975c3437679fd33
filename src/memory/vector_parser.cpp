#include "memory/vector_parser.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "memory/vectors.hpp"

namespace velmora::memory {

namespace {

// A float not below the double.
float up(double value) {
    const auto f = static_cast<float>(value);
    return static_cast<double>(f) >= value ? f : std::nextafter(f, HUGE_VALF);
}

}  // namespace

ParsedVector quantize_vector(std::span<const float> values) {
    ParsedVector out;
    out.squares = sum_of_squares(values);
    float largest = 0.0f;
    for (float v : values) largest = std::max(largest, std::fabs(v));
    out.scale = largest / 127.0f;
    out.codes.resize(values.size());
    double squares = 0.0;
    double code_squares = 0.0;
    double error_squares = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        const double code =
            out.scale > 0.0f ? std::clamp(std::nearbyint(v / out.scale), -127.0, 127.0) : 0.0;
        out.codes[i] = static_cast<int8_t>(code);
        const double approx = static_cast<double>(out.scale) * code;
        squares += v * v;
        code_squares += approx * approx;
        error_squares += (v - approx) * (v - approx);
    }
    // Room for the rounding of the sums in double: far below what a float can tell.
    constexpr double margin = 1.0 + 1e-9;
    out.norm = up(std::sqrt(squares) * margin);
    out.code_norm = up(std::sqrt(code_squares) * margin);
    out.error_norm = up(std::sqrt(error_squares) * margin);
    return out;
}

std::shared_ptr<const ParsedVector> parse_vector(std::string_view text) {
    auto values = parse_embedding_text(text);
    // A value past a float's range has no cosine, and its codes would have no scale.
    if (!values || !std::ranges::all_of(*values, [](float v) { return std::isfinite(v); })) {
        return nullptr;
    }
    return std::make_shared<const ParsedVector>(quantize_vector(*values));
}

std::size_t VectorTextParser::default_workers() {
    // A few: the reading thread is the other half of a cold read.
    return std::min<std::size_t>(4, std::thread::hardware_concurrency() / 2);
}

VectorTextParser::VectorTextParser(std::size_t workers, std::size_t batch_rows)
    : m_workers(workers), m_batch_rows(std::max<std::size_t>(batch_rows, 1)) {}

VectorTextParser::~VectorTextParser() {
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_ready.notify_all();
}

void VectorTextParser::add(std::string_view text) {
    if (!m_current) {
        m_current = std::make_unique<Batch>();
        m_current->offsets.push_back(0);
        // A parsed batch's buffer, or one sized for a batch like this text: growing and
        // faulting in fresh memory for every batch cost more than the reading.
        {
            std::lock_guard lock(m_mutex);
            if (!m_spare.empty()) {
                m_current->texts = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (m_current->texts.capacity() == 0) {
            m_current->texts.reserve((text.size() + 16) * m_batch_rows);
        }
    }
    m_current->texts.append(text);
    m_current->offsets.push_back(m_current->texts.size());
    if (m_current->offsets.size() > m_batch_rows) queue_current();
}

void VectorTextParser::queue_current() {
    Batch* batch = m_current.get();
    m_batches.push_back(std::move(m_current));
    if (m_workers == 0) return;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(batch);
    }
    if (m_threads.empty()) {
        try {
            for (std::size_t i = 0; i < m_workers; ++i) m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: fewer workers, or `finish` parses it all.
        }
    }
    m_ready.notify_one();
}

void VectorTextParser::work() {
    while (true) {
        Batch* batch = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_done || !m_queue.empty(); });
            if (m_queue.empty()) return;
            batch = m_queue.front();
            m_queue.pop_front();
        }
        try {
            parse_batch(*batch);
        } catch (...) {
            // Nothing may leave the thread; `finish` parses the batch again on its own.
        }
    }
}

void VectorTextParser::parse_batch(Batch& batch) {
    const std::size_t count = batch.offsets.size() - 1;
    std::vector<std::shared_ptr<const ParsedVector>> results(count);
    const std::string_view texts = batch.texts;
    for (std::size_t i = 0; i < count; ++i) {
        results[i] =
            parse_vector(texts.substr(batch.offsets[i], batch.offsets[i + 1] - batch.offsets[i]));
    }
    batch.results = std::move(results);
    std::string spare = std::move(batch.texts);
    spare.clear();
    std::lock_guard lock(m_mutex);
    m_spare.push_back(std::move(spare));
}

std::vector<std::shared_ptr<const ParsedVector>> VectorTextParser::finish() {
    if (m_current) {
        if (m_threads.empty()) {
            m_batches.push_back(std::move(m_current));
        } else {
            queue_current();
        }
    }
    if (!m_threads.empty()) {
        // Help with what is still queued, then wait for the workers' last batches.
        while (true) {
            Batch* batch = nullptr;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty()) {
                    m_done = true;
                    break;
                }
                batch = m_queue.front();
                m_queue.pop_front();
            }
            parse_batch(*batch);
        }
        m_ready.notify_all();
        m_threads.clear();  // joins
    }
    std::vector<std::shared_ptr<const ParsedVector>> results;
    for (auto& batch : m_batches) {
        // Never queued, or its worker failed.
        if (batch->results.size() != batch->offsets.size() - 1) parse_batch(*batch);
        for (auto& result : batch->results) results.push_back(std::move(result));
    }
    m_batches.clear();
    m_spare.clear();
    return results;
}

}  // namespace velmora::memory
