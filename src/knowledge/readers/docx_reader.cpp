#include <string>
#include <vector>

#include "base/refusal.h"
#include "base/text.h"
#include "knowledge/readers/readers.h"
#include "knowledge/readers/zip_xml.h"

namespace tavrel::knowledge {
namespace {

constexpr std::string_view DAMAGED =
    "Document Word illisible : le fichier est endommagé ou n’est pas un document .docx.";

// The body's paragraphs and tables. A paragraph's text is that of its runs (including
// those of hyperlinks and revisions), with tabs and breaks; text boxes anchored in a
// run are paragraphs of their own and do not belong to it. Only the body's own
// tables count, row by row, each cell being the text of its own paragraphs.
class DocumentHandler : public XmlHandler {
public:
    explicit DocumentHandler(Extraction& out) : out_(out) {}

    void start(std::string_view name, const char**) override {
        stack_.emplace_back(name);
        if (name == "p") {
            ++paragraph_depth_;
            if (paragraph_depth_ == 1) {
                if (in_body_level()) {
                    body_paragraph_ = true;
                    paragraph_.clear();
                } else if (cell_level()) {
                    cell_paragraph_ = true;
                    paragraph_.clear();
                }
            }
        } else if (name == "tbl" && paragraph_depth_ > 0) {
            ++foreign_tables_;  // a table in a text box belongs to no body level
        } else if (name == "tbl") {
            ++table_depth_;
            if (table_depth_ == 1) {
                ++table_;
                row_ = 0;
            }
        } else if (name == "tr" && top_table()) {
            ++row_;
            cells_.clear();
        } else if (name == "tc" && top_table()) {
            cells_.emplace_back();
            cell_paragraphs_ = 0;
        } else if (paragraph_depth_ == 1 && (body_paragraph_ || cell_paragraph_)) {
            if (name == "t") {
                collecting_ = true;
            } else if (name == "tab" && parent_is(1, "r")) {
                paragraph_ += '\t';
            } else if ((name == "br" || name == "cr") && parent_is(1, "r")) {
                paragraph_ += '\n';
            } else if (name == "noBreakHyphen") {
                paragraph_ += '-';
            }
        }
    }

    void end(std::string_view name) override {
        if (name == "t") {
            collecting_ = false;
        } else if (name == "p") {
            if (paragraph_depth_ == 1 && body_paragraph_) {
                ++paragraphs_;
                if (!text::trim(paragraph_).empty()) out_.add("paragraphe " + std::to_string(paragraphs_), paragraph_);
                body_paragraph_ = false;
            } else if (paragraph_depth_ == 1 && cell_paragraph_) {
                if (cell_paragraphs_++ > 0) cells_.back() += '\n';
                cells_.back() += paragraph_;
                cell_paragraph_ = false;
            }
            --paragraph_depth_;
        } else if (name == "tr" && top_table()) {
            std::string joined;
            for (std::size_t i = 0; i < cells_.size(); ++i) {
                if (i > 0) joined += " ; ";
                joined += cells_[i];
            }
            if (!joined.empty()) {
                // Tables come after every paragraph: hold their rows until the end,
                // but give up as soon as they could only overflow the passages.
                pending_.push_back(
                    {"tableau " + std::to_string(table_) + ", ligne " + std::to_string(row_), std::move(joined)});
                if (out_.chunks.size() + pending_.size() > MAX_CHUNKS + 1) throw Refusal(std::string(TOO_LONG));
            }
        } else if (name == "tbl") {
            if (foreign_tables_ > 0 && paragraph_depth_ > 0)
                --foreign_tables_;
            else
                --table_depth_;
        }
        stack_.pop_back();
    }

    void text(std::string_view data) override {
        if (collecting_ && paragraph_depth_ == 1 && (body_paragraph_ || cell_paragraph_)) paragraph_.append(data);
    }

    void finish() {
        for (const auto& [location, content] : pending_) out_.add(location, content);
    }

private:
    bool parent_is(std::size_t up, std::string_view name) const {
        return stack_.size() > up && stack_[stack_.size() - 1 - up] == name;
    }
    // A paragraph directly in the body, or in a content control placed there.
    bool in_body_level() const {
        if (table_depth_ > 0) return false;
        std::size_t i = stack_.size() - 1;  // the paragraph itself
        while (i >= 2 && stack_[i - 1] == "sdtContent" && stack_[i - 2] == "sdt") i -= 2;
        return i >= 1 && stack_[i - 1] == "body";
    }
    bool top_table() const { return table_depth_ == 1 && foreign_tables_ == 0; }
    bool cell_level() const { return top_table() && parent_is(1, "tc"); }

    Extraction& out_;
    std::vector<std::string> stack_;
    int paragraph_depth_ = 0;
    int table_depth_ = 0;
    int foreign_tables_ = 0;
    bool body_paragraph_ = false;
    bool cell_paragraph_ = false;
    bool collecting_ = false;
    std::string paragraph_;
    std::int64_t paragraphs_ = 0;
    std::int64_t table_ = 0;
    std::int64_t row_ = 0;
    std::vector<std::string> cells_;
    int cell_paragraphs_ = 0;
    std::vector<Chunk> pending_;
};

}  // namespace

Extraction read_docx(std::string_view bytes) {
    const ZipArchive zip(bytes, std::string(DAMAGED));
    if (!zip.has("word/document.xml")) zip.fail();
    Extraction out;
    DocumentHandler handler(out);
    zip.parse("word/document.xml", handler);
    handler.finish();
    return out;
}

}  // namespace tavrel::knowledge
