#pragma once

// What a reader makes of one file: passages, inventory lines, warnings and the count
// of products per category. Every passage goes through `Extraction::add`, which holds
// the passage limit and the cut into pieces.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tavrel::knowledge {

inline constexpr std::size_t CHUNK_CHARACTERS = 1800;
inline constexpr std::size_t MAX_CHUNKS = 12000;

// Memory for the products of one extraction, handed out from blocks that come from
// (and go back to) a pool shared by all extractions: faulting fresh pages in for each
// file costs more than reading it. Nothing is freed piecemeal, so the values it holds
// need no destructor run.
class ProductArena final : public boost::json::memory_resource {
public:
    ProductArena() = default;
    ~ProductArena() override;
    ProductArena(const ProductArena&) = delete;
    ProductArena& operator=(const ProductArena&) = delete;

private:
    void* do_allocate(std::size_t bytes, std::size_t align) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

    struct Block {
        char* start;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    std::size_t used_ = 0;
};

}  // namespace tavrel::knowledge

template <>
struct boost::json::is_deallocate_trivial<tavrel::knowledge::ProductArena> : std::true_type {};

namespace tavrel::knowledge {

struct Chunk {
    std::string location;
    std::string text;
};

struct Extraction {
    Extraction() = default;
    Extraction(Extraction&&) noexcept = default;
    // The products live in this extraction's own arena: an assignment would free it
    // under them.
    Extraction& operator=(Extraction&&) = delete;

    std::vector<Chunk> chunks;
    // Thousands of small objects made together and dropped together: an arena owned
    // here, not shared, so that dropping them frees its blocks without visiting them.
    std::unique_ptr<ProductArena> arena = std::make_unique<ProductArena>();
    json::Array products = json::Array(boost::json::storage_ptr(arena.get()));
    std::vector<std::string> warnings;
    json::Object categories;

    // Cuts `content` into consecutive pieces of CHUNK_CHARACTERS code points, each a
    // chunk at `location`. Refuses once more than MAX_CHUNKS chunks are collected, so
    // a reader that streams stops there without reading the rest.
    void add(std::string_view location, std::string_view content);
    // The same, taking the texts over when the content makes a single chunk.
    void add_owned(std::string&& location, std::string&& content);
    // Counts the product under its category and keeps it.
    void add_product(json::Object product);
    // Refuses an extraction without any chunk (scanned images, blank pages).
    void require_text() const;

    // {"chunks": [...], "products": [...], "warnings": [...], "categories": {...}}
    json::Object to_json() const;
};

// The sentences of the refusals shared by several readers.
inline constexpr std::string_view TOO_LONG = "Document trop long : divisez-le en plusieurs fichiers.";
inline constexpr std::string_view NO_TEXT =
    "Aucun texte lisible. Les images et PDF numérisés nécessitent un OCR, non disponible dans cette version.";

}  // namespace tavrel::knowledge
