// The workbook parts' own XML reader checked against expat, on hand-picked documents
// and on generated ones (well-formed, then damaged one character at a time): both
// must accept the same documents and report the same elements, attributes and text,
// whatever the size of the pieces the document arrives in.

#include <expat.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "knowledge/readers/xml_scanner.h"
#include "knowledge/readers/zip_xml.h"

namespace tavrel::knowledge {
namespace {

// Logs what a handler receives, one line per event, consecutive texts joined.
class Log : public XmlHandler {
public:
    // The event log: one line per start tag, end tag or text run, so two parsers' outputs can be
    // compared as plain strings.
    std::string lines;
    void start(std::string_view name, const char** a) override {
        // Pending text is written before each tag. Parsers split character data at different
        // places, and joining the pieces makes their logs equal.
        flush();
        lines += "<" + std::string(name);
        // Attributes arrive as a null-terminated array of name/value pairs. Names are logged by
        // local part only.
        for (; a[0] != nullptr; a += 2) lines += " " + std::string(local_name(a[0])) + "=[" + a[1] + "]";
        lines += "\n";
    }
    void end(std::string_view name) override {
        flush();
        lines += "</" + std::string(name) + "\n";
    }
    // Text is only buffered here. flush() writes it once the next event or the end arrives.
    void text(std::string_view data) override { text_ += data; }
    void flush() {
        if (!text_.empty()) lines += "T[" + text_ + "]\n";
        text_.clear();
    }

private:
    std::string text_;
};

// expat as the product used it before: namespaces processed, no document type.
std::string with_expat(const std::string& doc) {
    Log log;
    // With namespace processing on, expat reports a prefixed name as its namespace URI, the '\x01'
    // separator and the local part.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    // Records whether a document type declaration was seen, so such documents can be refused after
    // parsing.
    struct State {
        Log* log;
        bool doctype = false;
    } state{&log};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* d, const XML_Char* name, const XML_Char** a) {
            static_cast<State*>(d)->log->start(XmlHandler::local_name(name), a);
        },
        [](void* d, const XML_Char* name) { static_cast<State*>(d)->log->end(XmlHandler::local_name(name)); });
    XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char* s, int n) {
        static_cast<State*>(d)->log->text(std::string_view(s, static_cast<std::size_t>(n)));
    });
    XML_SetStartDoctypeDeclHandler(parser, [](void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<State*>(d)->doctype = true;
    });
    // The whole document goes in one call, marked final.
    const bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    log.flush();
    // A document with a DOCTYPE counts as refused even when expat accepts it, as the "<!DOCTYPE
    // a><a/>" case requires of the scanner.
    return ok && !state.doctype ? log.lines : "REFUSED";
}

// Feeds the document in pieces of the given size and stops at the first refusal. A final empty
// piece marks the end and must also succeed.
std::string with_scanner(const std::string& doc, std::size_t piece) {
    Log log;
    XmlScanner scanner(log);
    bool ok = true;
    // An empty document skips the loop, so only the final feed judges it.
    for (std::size_t at = 0; ok && at < doc.size(); at += piece)
        ok = scanner.feed(std::string_view(doc).substr(at, piece), false);
    ok = ok && scanner.feed({}, true);
    log.flush();
    return ok ? log.lines : "REFUSED";
}

void expect_same(const std::string& doc) {
    // Documents that reads() rejects are skipped. Only what the scanner claims must match expat.
    if (!XmlScanner::reads(doc)) return;  // another encoding: expat reads those parts
    const std::string expected = with_expat(doc);
    // doc.size() + 1 sends the whole document as one piece. Pieces of 1, 2 and 7 bytes cut through
    // names, references and multi-byte characters.
    for (std::size_t piece : {doc.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}})
        ASSERT_EQ(with_scanner(doc, piece), expected) << "pieces of " << piece << " in: " << doc;
}

TEST(XmlScanner, AgreesWithExpatOnChosenDocuments) {
    const char* const documents[] = {
        // well-formed
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a/>)",
        "\xEF\xBB\xBF<a>bom</a>",
        R"(<x:a xmlns:x="urn:x" xmlns="urn:d"><x:b x:id='1' r="A1">t</x:b></x:a>)",
        "<a b=\"1&amp;2&lt;&gt;&quot;&apos;&#65;&#x20AC;\">&#x1F600;&amp;x</a>",
        "<a b=\"tab\there\r\nline\nx\">line\r\nend\rcr</a>",
        "<a><![CDATA[<raw> & ]] text\r\n]]>after</a>",
        "<!-- head --><?pi data?><a><!-- c - d --><?x y?>é ü 中</a><!-- tail -->\n",
        "<a  b = \"1\"\n\tc='2' ></a >",
        "<a>\n  <b/>\n</a>\n\n",
        // damaged
        "",
        "   ",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "text<a/>",
        "<a/>text",
        "<a b=1/>",
        "<a b=\"1\"c=\"2\"/>",
        "<a b=\"1\" b=\"2\"/>",
        "<a>&unknown;</a>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<a>&amp</a>",
        "<a>x]]>y</a>",
        "<a>\x01</a>",
        "<a>\xC3</a>",
        "<a>\xC0\x80</a>",
        "<a>\xED\xA0\x80</a>",
        "<a>\xEF\xBF\xBE</a>",
        "<a b=\"<\"/>",
        "<a><!-- x -- y --></a>",
        "<a><!-- x ---></a>",
        "<![CDATA[x]]><a/>",
        "<a><?xml version=\"1.0\"?></a>",
        " <?xml version=\"1.0\"?><a/>",
        "<!DOCTYPE a><a/>",
        "<1a/>",
        "<a></a b>",
        "</a>",
        "<a/",
        "<a b=\"1\"",
        "<a><!--",
        "<a><![CDATA[x",
        "<a>&#x110000;</a>",
        "<a>&#;</a>",
        "<a>&#xG;</a>",
        // namespaces and the XML declaration, as expat checks them
        "<p:a/>",
        "<a p:b=\"1\"/>",
        "<a xmlns:p=\"\"/>",
        "<a:b:c xmlns:a=\"u\"/>",
        "<a xmlns:p=\"u\"/><p:b/>",
        "<a xmlns:p=\"u\"><p:b/></a>",
        "<a xmlns:p=\"u\"><b/></a><!-- -->",
        "<xml:a xml:lang=\"fr\"/>",
        "<:a/>",
        "<?xml version=\"2.0\"?><a/>",
        "<?xml version=\"1 0\"?><a/>",
        "<?xml encoding=\"UTF-8\"?><a/>",
        "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
        "<?xml version=\"1.0\"encoding=\"UTF-8\"?><a/>",
        "<?xml version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"?><a/>",
        "<?xml?><a/>",
        "<?XML version=\"1.0\"?><a/>",
        "<?xml-stylesheet x?><a/>",
        "<?xml version = '1.0' encoding='utf-8' standalone='yes' ?><a/>",
    };
    for (const char* doc : documents) expect_same(doc);
}

// Well-formed documents in the shapes of workbook parts, with references, line ends,
// CDATA, comments, non-ASCII text and prefixed names.
std::string generated_document(std::mt19937& random) {
    // pick(n) returns a value from 0 to n − 1.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> texts{"12", " 3.5 ", "é",         "a&amp;b", "&#233;", "&lt;t&gt;", "x\r\ny",
                                         "\n", "中文",  "&#x1F600;", "q&quot;", "",       "  "};
    const std::vector<std::string> names{"c", "v", "row", "x:c", "t", "si", "is"};
    // Half the documents begin with an XML declaration.
    std::string out = pick(2) == 0 ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
    out += "<x:root xmlns:x=\"urn:x\" xmlns=\"urn:d\">";
    std::vector<std::string> open;
    // Each of the 40 steps opens an element (two cases out of six), closes one, adds text, adds
    // CDATA or a comment, or adds a processing instruction.
    for (int step = 0; step < 40; ++step) {
        switch (pick(6)) {
            case 0:
            case 1: {
                const std::string name = names[pick(names.size())];
                out += "<" + name;
                const std::size_t attributes = pick(3);
                // Attribute i always takes the i-th name, so no element gets a duplicate
                // attribute, which would make it ill-formed.
                const char* attribute_names[] = {"r", "s", "x:t"};
                for (std::size_t i = 0; i < attributes; ++i) {
                    const char quote = pick(2) == 0 ? '"' : '\'';
                    out += std::string(pick(2) == 0 ? " " : "\n ") + attribute_names[i] + "=" + quote +
                           texts[pick(texts.size())] + quote;
                }
                // One element in four is self-closing and never pushed onto the stack.
                if (pick(4) == 0) {
                    out += "/>";
                } else {
                    out += ">";
                    open.push_back(name);
                }
                break;
            }
            case 2:
                if (!open.empty()) {
                    // A space before ">" in an end tag is allowed, so this case stays well-formed.
                    out += "</" + open.back() + (pick(3) == 0 ? " >" : ">");
                    open.pop_back();
                }
                break;
            case 3: out += texts[pick(texts.size())]; break;
            case 4: out += pick(2) == 0 ? "<![CDATA[a<b>&\r\n]]>" : "<!-- note é -->"; break;
            default: out += "<?pi x?>"; break;
        }
    }
    // Closing whatever is still open keeps every generated document well-formed.
    while (!open.empty()) {
        out += "</" + open.back() + ">";
        open.pop_back();
    }
    return out + "</x:root>";
}

TEST(XmlScanner, AgreesWithExpatOnGeneratedDocumentsAndTheirDamagedForms) {
    // A fixed seed makes every run produce the same documents.
    std::mt19937 random(20261215);
    const std::string damage = "<>&;\"'/=!?-]x \r\xC3";
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string doc = generated_document(random);
        // An expat refusal here would mean the generator produced a malformed document.
        ASSERT_NE(with_expat(doc), "REFUSED") << doc;
        expect_same(doc);
        for (int k = 0; k < 6; ++k) {
            std::string damaged = doc;
            // Every document contains at least the root element, so its size is never zero.
            const std::size_t at = random() % damaged.size();
            // Each damaged copy either loses one byte or gains one byte drawn from damage.
            if (random() % 2 == 0)
                damaged.erase(at, 1);
            else
                damaged.insert(at, 1, damage[random() % damage.size()]);
            if (with_expat(damaged) == "REFUSED") ++refused;
            expect_same(damaged);
        }
    }
    // With 1,800 damaged copies, more than 300 refusals ensure that refusals, not only
    // acceptances, are compared.
    EXPECT_GT(refused, 300);  // the damage does produce refusals to compare
}

// reads() accepts UTF-8 parts only. Other encodings, and a declaration cut short, are left to
// expat.
TEST(XmlScanner, ReadsOnlyUtf8Parts) {
    const std::pair<const char*, bool> cases[] = {
        {"<a/>", true},
        {"<?xml version=\"1.0\"?><a/>", true},
        {"<?xml version='1.0' encoding='utf-8'?><a/>", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", false},
        {"\xFF\xFE<\0a\0/\0>\0", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"", false},  // cut short: expat judges
    };
    for (const auto& [head, fast] : cases) EXPECT_EQ(XmlScanner::reads(head), fast) << head;
}

}  // namespace
}  // namespace tavrel::knowledge
