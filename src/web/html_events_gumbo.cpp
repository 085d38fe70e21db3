#include <gumbo.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "web/html_events.h"

namespace tavrel::web {
namespace {

// Gumbo makes many small allocations and frees its tree recursively, one call per
// node, which a deeply nested hostile page turns into a stack overflow. Its memory
// comes from this arena instead and goes away in one piece; the tree is never
// handed back to gumbo.
class Arena {
public:
    ~Arena() {
        for (void* block : blocks_) std::free(block);
    }
    void* allocate(std::size_t size) {
        size = (size + 15) & ~std::size_t{15};
        if (size > BLOCK / 4) return own_block(size);
        if (size > left_) {
            current_ = static_cast<char*>(own_block(BLOCK));
            left_ = BLOCK;
        }
        void* out = current_;
        current_ += size;
        left_ -= size;
        return out;
    }

    static void* gumbo_allocate(void* self, std::size_t size) { return static_cast<Arena*>(self)->allocate(size); }
    static void gumbo_free(void*, void*) {}

private:
    static constexpr std::size_t BLOCK = 256 * 1024;
    void* own_block(std::size_t size) {
        void* block = std::malloc(size);
        if (block == nullptr) throw std::bad_alloc();
        blocks_.push_back(block);
        return block;
    }
    std::vector<void*> blocks_;
    char* current_ = nullptr;
    std::size_t left_ = 0;
};

const GumboElement& element_of(const void* e) {
    return *static_cast<const GumboElement*>(e);
}

std::string_view tag_name(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    // "<my-tag attr>" as written: the name runs from after "<" (or "</") to the first
    // white space, "/" or ">".
    std::string_view original(e.original_tag.data == nullptr ? "" : e.original_tag.data, e.original_tag.length);
    std::size_t start = 0;
    while (start < original.size() && (original[start] == '<' || original[start] == '/')) ++start;
    std::size_t end = start;
    while (end < original.size() && original[end] != ' ' && original[end] != '/' && original[end] != '>' &&
           original[end] != '\t' && original[end] != '\n' && original[end] != '\r' && original[end] != '\f')
        ++end;
    return original.substr(start, end - start);
}

std::string_view gumbo_attribute(const void* element, std::string_view name, bool* found) {
    const GumboVector& attributes = element_of(element).attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
        if (a->name != nullptr && name == a->name) {
            if (found) *found = true;
            return a->value == nullptr ? std::string_view() : std::string_view(a->value);
        }
    }
    if (found) *found = false;
    return {};
}

}  // namespace

void replay_html(std::string_view html, HtmlHandler& handler) {
    std::string checked;
    if (!text::is_valid(html)) {
        checked = text::valid(html);
        html = checked;
    }
    std::string limited;
    html = limit_nesting(html, limited);
    Arena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::gumbo_allocate;
    options.deallocator = &Arena::gumbo_free;
    options.userdata = &arena;
    options.max_errors = 0;  // the error list is never read; do not let a broken page grow it
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());

    // Depth-first walk with an explicit stack: a node is visited on the way down
    // (start tag, text) and, for elements, once more on the way up (end tag).
    struct Visit {
        const GumboNode* node;
        bool closing;
    };
    std::vector<Visit> stack;
    stack.push_back({output->document, false});
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        const GumboNode* node = visit.node;
        const GumboVector* children = nullptr;
        switch (node->type) {
            case GUMBO_NODE_DOCUMENT: children = &node->v.document.children; break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const HtmlTag tag(tag_name(node->v.element), &node->v.element, &gumbo_attribute);
                if (visit.closing) {
                    handler.end_tag(tag);
                    continue;
                }
                handler.start_tag(tag);
                stack.push_back({node, true});
                children = &node->v.element.children;
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                if (node->v.text.text != nullptr) handler.text(node->v.text.text);
                break;
            case GUMBO_NODE_COMMENT: break;
        }
        if (children != nullptr) {
            for (unsigned i = children->length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(children->data[i]), false});
        }
    }
}

}  // namespace tavrel::web
