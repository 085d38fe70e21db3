#pragma once

// The ZIP container of .xlsx and .docx files and the XML parts inside it, read in a
// stream: an entry is inflated piece by piece into the XML parser, never held whole.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct zip;
typedef struct zip zip_t;

namespace tavrel::knowledge {

inline constexpr std::uint64_t MAX_UNCOMPRESSED = 157'286'400;

// Receives the elements of one XML part by their local names (namespace prefixes and
// URIs dropped) and their attributes, also by local name.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view data) = 0;

    // The value of the attribute of that local name, or nullptr.
    static const char* attribute(const char** attributes, std::string_view name);
    static std::string_view local_name(std::string_view name);
};

class ZipArchive {
public:
    // Opens the archive held in `bytes` (which must outlive it). Refuses with `damaged`
    // when it is not a readable ZIP file, and before inflating anything when its
    // entries declare more than MAX_UNCOMPRESSED bytes in all.
    ZipArchive(std::string_view bytes, std::string damaged);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool has(std::string_view name) const;
    // Streams the entry through an XML parser into `handler`. Refuses with `damaged`
    // on bad XML, on a document type declaration (OOXML parts never have one: entity
    // definitions only serve to blow up memory), on an entry that inflates to more
    // than it declared or fails its check. A failure raised by the handler stops the
    // parser at once and propagates.
    void parse(std::string_view name, XmlHandler& handler) const;

    [[noreturn]] void fail() const;

private:
    std::int64_t locate(std::string_view name) const;

    struct Discard {
        void operator()(zip_t* archive) const;
    };
    // Owned from the start, so that a refusal raised in the constructor frees it.
    std::unique_ptr<zip_t, Discard> archive_;
    std::string damaged_;
};

// A part name found in a relationship: `target` relative to the folder of `source`
// (or absolute from the root with a leading slash), with "." and ".." resolved.
std::string resolve_part(std::string_view source, std::string_view target);

}  // namespace tavrel::knowledge
