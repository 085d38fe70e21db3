/*
 * Reads the entries of a ZIP archive held in memory and streams their XML into an XmlHandler. The
 * constructor opens the archive with consistency checks and adds up the declared uncompressed
 * sizes before anything is inflated. parse then inflates one entry in READ_SIZE pieces, capped at
 * that entry's declared size. The first piece picks the reader: XmlScanner when it reads that
 * head, expat otherwise. Both are fed the same pieces and finish on an empty one. The expat
 * callbacks share a ParserState that holds a handler's exception until XML_Parse returns.
 */
#include "knowledge/readers/zip_xml.h"

#include <expat.h>
#include <zip.h>

#include <exception>
#include <memory>
#include <vector>

#include "base/refusal.h"
#include "knowledge/readers/xml_scanner.h"

namespace tavrel::knowledge {
namespace {

// Expat joins a namespace URI and a local name with this byte, and local_name cuts at its last
// occurrence.
constexpr char NS_SEPARATOR = '\x01';
constexpr std::size_t READ_SIZE = 64 * 1024;

// Reaches every expat callback through the user data pointer. failure keeps a handler's exception
// so that it is rethrown after XML_Parse returns, rather than unwinding through the C library.
struct ParserState {
    XmlHandler* handler;
    XML_Parser parser;
    std::exception_ptr failure;
    bool has_doctype = false;
};

// XML_FALSE makes the stop final, so the current XML_Parse call returns an error status.
void stop(ParserState& state) {
    XML_StopParser(state.parser, XML_FALSE);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<ParserState*>(data);
    try {
        state.handler->start(XmlHandler::local_name(name), attributes);
    } catch (...) {
        state.failure = std::current_exception();
        stop(state);
    }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto& state = *static_cast<ParserState*>(data);
    try {
        state.handler->end(XmlHandler::local_name(name));
    } catch (...) {
        state.failure = std::current_exception();
        stop(state);
    }
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto& state = *static_cast<ParserState*>(data);
    try {
        state.handler->text(std::string_view(text, static_cast<std::size_t>(length)));
    } catch (...) {
        state.failure = std::current_exception();
        stop(state);
    }
}

// Only records the declaration and halts the parser, and parse turns the flag into a refusal.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& state = *static_cast<ParserState*>(data);
    state.has_doctype = true;
    stop(state);
}

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct FileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

// Walks an expat-style array of name and value pairs that ends with a null name. The first pair
// whose local name matches wins, whatever its prefix.
const char* XmlHandler::attribute(const char** attributes, std::string_view name) {
    for (; attributes[0] != nullptr; attributes += 2)
        if (local_name(attributes[0]) == name) return attributes[1];
    return nullptr;
}

// For example, "uri\x01sheet" gives "sheet", "r:id" gives "id", and a name with neither separator
// comes back whole.
std::string_view XmlHandler::local_name(std::string_view name) {
    // What follows the last namespace separator or colon (a prefix bound to no
    // namespace stays in the name expat gives).
    for (std::size_t i = name.size(); i > 0; --i)
        if (name[i - 1] == NS_SEPARATOR || name[i - 1] == ':') return name.substr(i);
    return name;
}

ZipArchive::ZipArchive(std::string_view bytes, std::string damaged) : damaged_(std::move(damaged)) {
    zip_error_t error;
    zip_error_init(&error);
    // With 0 as the free flag the source never frees bytes, which is why they must outlive the
    // archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        fail();
    }
    archive_.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_error_fini(&error);
    if (archive_ == nullptr) {
        // A source that zip_open_from_source rejected is still ours to free; once the archive is
        // open, it owns the source.
        zip_source_free(source);
        fail();
    }
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        // An entry without a known size counts as damage, since the cap could not be checked
        // against it.
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            fail();
        total += st.size;
        // Checked after each entry, so the refusal comes before any inflation. For example, with
        // two entries each below the cap whose sum exceeds it, the second one refuses.
        if (st.size > MAX_UNCOMPRESSED || total > MAX_UNCOMPRESSED)
            throw Refusal("Document décompressé trop volumineux.");
    }
}

ZipArchive::~ZipArchive() = default;

void ZipArchive::Discard::operator()(zip_t* archive) const {
    zip_discard(archive);
}

void ZipArchive::fail() const {
    throw Refusal(damaged_);
}

std::int64_t ZipArchive::locate(std::string_view name) const {
    const std::string key(name);
    // The copy supplies the terminating NUL. Names match regardless of case.
    return zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_NOCASE);
}

bool ZipArchive::has(std::string_view name) const {
    return locate(name) >= 0;
}

void ZipArchive::parse(std::string_view name, XmlHandler& handler) const {
    const std::int64_t index = locate(name);
    if (index < 0) fail();
    zip_stat_t st;
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) fail();
    const std::unique_ptr<zip_file_t, FileClose> file(
        zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) fail();

    std::vector<char> buffer(READ_SIZE);
    std::uint64_t read_total = 0;
    // Returns an empty view once the entry is exhausted, and that empty piece is what marks the
    // last call below.
    const auto read = [&] {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) fail();
        read_total += static_cast<std::uint64_t>(n);
        // The declared sizes were what the archive was admitted on: an entry that
        // inflates beyond its own is lying, whatever libzip makes of it.
        if (read_total > st.size) fail();
        return std::string_view(buffer.data(), static_cast<std::size_t>(n));
    };
    std::string_view piece = read();

    // Only the first piece is inspected. A later scanner failure refuses the part and never falls
    // back to expat.
    if (XmlScanner::reads(piece)) {
        XmlScanner scanner(handler);
        for (;;) {
            const bool last = piece.empty();
            if (!scanner.feed(piece, last)) fail();
            if (last) return;
            piece = read();
        }
    }

    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, NS_SEPARATOR));
    if (!parser) throw std::bad_alloc();
    ParserState state{&handler, parser.get(), nullptr};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    for (;;) {
        const bool last = piece.empty();
        const XML_Status status =
            XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), last ? XML_TRUE : XML_FALSE);
        // Checked before the status, because the stop that carried the exception also makes the
        // status an error, and it would otherwise be reported as damage.
        if (state.failure) std::rethrow_exception(state.failure);
        if (status != XML_STATUS_OK || state.has_doctype) fail();
        if (last) break;
        piece = read();
    }
}

// For example, source "xl/workbook.xml" with target "worksheets/sheet1.xml" gives
// "xl/worksheets/sheet1.xml", and "../media/a.png" from "word/document.xml" gives "media/a.png". A
// ".." at the root is dropped.
std::string resolve_part(std::string_view source, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target.substr(1));
    } else {
        const auto slash = source.rfind('/');
        joined = (slash == std::string_view::npos ? std::string() : std::string(source.substr(0, slash + 1))) +
                 std::string(target);
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Using <= also handles the segment after the last slash. Empty segments from doubled or
    // trailing slashes are skipped.
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

}  // namespace tavrel::knowledge
