#pragma once

// What a reader makes of one file: passages, inventory lines, warnings and the count
// of products per category. Every passage goes through `Extraction::add`, which holds
// the passage limit and the cut into pieces.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tavrel::knowledge {

inline constexpr std::size_t CHUNK_CHARACTERS = 1800;
inline constexpr std::size_t MAX_CHUNKS = 12000;

struct Chunk {
    std::string location;
    std::string text;
};

struct Extraction {
    std::vector<Chunk> chunks;
    // Thousands of small objects made together and dropped together: an arena.
    json::Array products = json::Array(json::make_arena());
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
