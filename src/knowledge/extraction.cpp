/*
 * Gathers a document's text pieces, product records, per-category counts and warnings, then turns
 * them into one JSON object. Text arrives through add or add_owned. Both cut it into pieces of at
 * most CHUNK_CHARACTERS code points and refuse once the list is over MAX_CHUNKS. ProductArena is a
 * bump allocator. Its 256 KiB blocks come from and return to a process-wide, mutex-guarded pool
 * that keeps up to 256 free blocks between extractions.
 */
#include "knowledge/extraction.h"

#include <cstdint>
#include <mutex>

#include "base/refusal.h"

namespace tavrel::knowledge {
namespace {

// Byte length of the first `count` code points of valid UTF-8 `text` (all of it when
// shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    // Counts lead bytes, which are those not of the form 10xxxxxx, and stops at the lead byte of
    // code point count+1. For "éa" with count 1, it stops at byte 2.
    std::size_t pos = 0;
    std::size_t taken = 0;
    while (pos < text.size()) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (taken == count) break;
            ++taken;
        }
        ++pos;
    }
    return pos;
}

constexpr std::size_t BLOCK = 256 * 1024;
constexpr std::size_t KEPT_BLOCKS = 256;  // at most 64 MB held between extractions

class BlockPool {
public:
    static BlockPool& instance() {
        // Never destroyed: an extraction held by a static object may give blocks back
        // during exit.
        static BlockPool* pool = new BlockPool;
        return *pool;
    }
    void* take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                void* block = free_.back();
                free_.pop_back();
                return block;
            }
        }
        // A new block is allocated outside the lock when the pool is empty.
        return ::operator new(BLOCK);
    }
    void give_back(void* block) {
        {
            const std::lock_guard lock(mutex_);
            // Blocks beyond the first 256 free ones are returned to the system, not kept.
            if (free_.size() < KEPT_BLOCKS) {
                free_.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

private:
    std::mutex mutex_;
    std::vector<void*> free_;
};

}  // namespace

ProductArena::~ProductArena() {
    for (const Block& block : blocks_) {
        // Only standard-sized blocks go back to the pool, while oversized ones are freed directly.
        // An oversized block is always larger than BLOCK, so the sizes cannot be confused.
        if (block.size == BLOCK)
            BlockPool::instance().give_back(block.start);
        else
            ::operator delete(block.start);
    }
}

void* ProductArena::do_allocate(std::size_t bytes, std::size_t align) {
    const auto padding = [&](const Block& block, std::size_t used) {
        const auto address = reinterpret_cast<std::uintptr_t>(block.start) + used;
        // Padding is computed from the real address. For an address ending in 5 and an alignment
        // of 8, it is 3.
        return (align - address % align) % align;
    };
    if (!blocks_.empty()) {
        const Block& current = blocks_.back();
        // Only the newest block is bumped; space left in earlier blocks is never reused.
        const std::size_t offset = used_ + padding(current, used_);
        if (offset + bytes <= current.size) {
            used_ = offset + bytes;
            return current.start + offset;
        }
    }
    // A value larger than a block gets a block of its own, kept out of the pool.
    const std::size_t size = bytes + align <= BLOCK ? BLOCK : bytes + align;
    void* start = size == BLOCK ? BlockPool::instance().take() : ::operator new(size);
    blocks_.push_back({static_cast<char*>(start), size});
    const std::size_t offset = padding(blocks_.back(), 0);
    used_ = offset + bytes;
    return blocks_.back().start + offset;
}

void Extraction::add(std::string_view location, std::string_view content) {
    if (chunks.size() > MAX_CHUNKS) throw Refusal(std::string(TOO_LONG));
    // Readers hand over valid UTF-8 only, so code points can be counted by their lead
    // bytes; a piece never splits a character.
    while (!content.empty()) {
        // A piece of at most CHUNK_CHARACTERS bytes cannot hold more code points than that, so it
        // is taken whole without counting.
        const std::size_t cut =
            content.size() <= CHUNK_CHARACTERS ? content.size() : prefix_bytes(content, CHUNK_CHARACTERS);
        chunks.push_back({std::string(location), std::string(content.substr(0, cut))});
        content.remove_prefix(cut);
    }
}

void Extraction::add_owned(std::string&& location, std::string&& content) {
    // Long content is copied through add; short content is moved in without copying.
    if (content.size() > CHUNK_CHARACTERS) return add(std::string_view(location), std::string_view(content));
    if (chunks.size() > MAX_CHUNKS) throw Refusal(std::string(TOO_LONG));
    // Empty content adds no piece.
    if (!content.empty()) chunks.push_back({std::move(location), std::move(content)});
}

void Extraction::add_product(json::Object product) {
    const std::string_view category = product.at("category").as_string();
    // Each product increments the count of its category, starting at 1 the first time a category
    // is seen.
    if (auto* count = categories.if_contains(category))
        count->as_int64() += 1;
    else
        categories.emplace(category, std::int64_t{1});
    products.emplace_back(std::move(product));
}

void Extraction::require_text() const {
    if (chunks.empty()) throw Refusal(std::string(NO_TEXT));
}

json::Object Extraction::to_json() const {
    json::Object out;
    json::Array chunk_array;
    chunk_array.reserve(chunks.size());
    for (const auto& c : chunks) chunk_array.emplace_back(json::Object{{"location", c.location}, {"text", c.text}});
    out.emplace("chunks", std::move(chunk_array));
    out.emplace("products", json::Array(products, {}));
    json::Array warning_array;
    for (const auto& w : warnings) warning_array.emplace_back(w);
    out.emplace("warnings", std::move(warning_array));
    out.emplace("categories", categories);
    return out;
}

}  // namespace tavrel::knowledge
