#pragma once

// A streaming XML reader for the UTF-8 parts of office files, several times faster
// than expat on the long, flat parts of a workbook (a worksheet, its shared strings):
// it checks the same well-formedness (tags nested and matched, one root, attributes
// quoted and unique, references known, UTF-8 valid, no control characters, prefixes
// declared) but knows no DTD and no other encoding. Parts it does not read (another
// encoding declared, a byte-order mark other than UTF-8's) stay with expat.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/readers/zip_xml.h"

namespace tavrel::knowledge {

class XmlScanner {
public:
    explicit XmlScanner(XmlHandler& handler) : handler_(handler) {}

    // Whether a part beginning with `head` (at least its first few hundred bytes, or
    // all of it) is one this scanner reads.
    static bool reads(std::string_view head);

    // Reads the next piece of the part; `last` with the final one (which may be
    // empty). False when the document is not well-formed or declares a document type
    // (see `saw_doctype`); exceptions from the handler pass through.
    bool feed(std::string_view piece, bool last);

    bool saw_doctype() const { return doctype_; }

private:
    enum Step { DONE, MORE, BAD };

    Step step(bool last);
    Step text(bool last);
    Step start_tag(std::size_t at, bool last);
    Step end_tag(std::size_t at, bool last);
    Step markup(std::size_t at, bool last);
    bool emit_text(std::string_view raw);
    bool decode(std::string_view raw, bool attribute, std::string& out) const;
    bool validate(bool last);

    XmlHandler& handler_;
    std::string buf_;
    std::size_t pos_ = 0;      // first byte not yet read
    std::size_t checked_ = 0;  // first byte whose encoding is not yet checked
    bool started_ = false;     // past the byte-order mark
    bool at_start_ = false;    // nothing read yet but the byte-order mark
    bool seen_root_ = false;
    bool doctype_ = false;
    std::vector<std::string> open_;                              // names of the open elements
    std::vector<std::pair<std::string, std::size_t>> prefixes_;  // declared, with the depth of their element
    std::size_t depth_ = 0;

    struct Attribute {
        std::size_t name, colon, name_end, value, value_end;  // colon: 0 without prefix
        bool plain;                                           // no reference and no white space to normalise
    };
    std::vector<Attribute> attributes_;
    std::vector<const char*> pointers_;
    std::vector<std::string> decoded_;
    std::string scratch_;
};

}  // namespace tavrel::knowledge
