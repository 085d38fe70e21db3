#include "base/json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/refusal.h"

namespace tavrel::json {
namespace {

// Whether any of the 8 bytes in `x` is a control character, '"' or '\\' (bytes of
// 0x80 and above never are, so UTF-8 passes).
bool needs_escape(std::uint64_t x) {
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGH = 0x8080808080808080;
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
    return (((x - 0x20 * ONES) & ~x & HIGH) | has_zero(x ^ ('"' * ONES)) | has_zero(x ^ ('\\' * ONES))) != 0;
}

void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t run = 0;  // start of the pending run of characters copied as they are
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Texts rarely need escapes: skip them eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t block;
            std::memcpy(&block, s.data() + i, 8);
            if (needs_escape(block)) break;
            i += 8;
        }
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// Writes JSON text into `out`. When a sink is given, the text is handed over in pieces
// of about STREAM_CHUNK bytes between values, so that the text of a long record is
// never held whole (hashing it, for one).
struct Writer {
    static constexpr std::size_t STREAM_CHUNK = 64 * 1024;

    std::string& out;
    const Style& style;
    const std::function<void(std::string_view)>* sink = nullptr;
    std::initializer_list<std::string_view> omit = {};  // members left out of the outermost object

    void flush_if_large() {
        if (sink != nullptr && out.size() >= STREAM_CHUNK) {
            (*sink)(out);
            out.clear();
        }
    }

    bool omitted(std::string_view key, bool outermost) const {
        return outermost && std::find(omit.begin(), omit.end(), key) != omit.end();
    }

    void object(const Object& o, bool outermost) {
        out.push_back('{');
        bool first = true;
        auto member = [&](const boost::json::key_value_pair& kv) {
            if (omitted(kv.key(), outermost)) return;
            if (!first) out += style.item_separator;
            first = false;
            write_string(out, kv.key());
            out += style.key_separator;
            value(kv.value());
            if (outermost) flush_if_large();  // long texts are long lists; inner objects are small
        };
        if (style.sort_keys && o.size() > 1) {
            // Records are mostly small objects (window descriptors, steps): sort their
            // members in a buffer on the stack rather than allocating for each one.
            using Member = const boost::json::key_value_pair*;
            constexpr std::size_t SMALL = 24;
            Member small[SMALL];
            std::vector<Member> large;
            Member* members = small;
            if (o.size() > SMALL) {
                large.resize(o.size());
                members = large.data();
            }
            std::size_t n = 0;
            for (const auto& kv : o) members[n++] = &kv;
            // UTF-8 byte order is code point order. Keys mostly differ in their first
            // byte, which spares a call to memcmp for most comparisons.
            std::sort(members, members + n, [](Member a, Member b) {
                const std::string_view x = a->key(), y = b->key();
                if (!x.empty() && !y.empty() && x[0] != y[0])
                    return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
                return x < y;
            });
            for (std::size_t i = 0; i < n; ++i) member(*members[i]);
        } else {
            for (const auto& kv : o) member(kv);
        }
        out.push_back('}');
    }

    void value(const Value& v, bool outermost = false) {
        switch (v.kind()) {
            case boost::json::kind::null: out += "null"; break;
            case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
            case boost::json::kind::int64: {
                char buf[24];
                out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get_int64()).ptr);
                break;
            }
            case boost::json::kind::uint64: {
                char buf[24];
                out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get_uint64()).ptr);
                break;
            }
            case boost::json::kind::double_: out += format_double(v.get_double()); break;
            case boost::json::kind::string: write_string(out, v.get_string()); break;
            case boost::json::kind::array: array(v.get_array()); break;
            case boost::json::kind::object: object(v.get_object(), outermost); break;
        }
    }

    void array(const Array& a) {
        out.push_back('[');
        bool first = true;
        for (const auto& item : a) {
            if (!first) out += style.item_separator;
            first = false;
            value(item);
            flush_if_large();
        }
        out.push_back(']');
    }

    void any(const Text& json, bool outermost) {
        if (json.object() != nullptr) {
            object(*json.object(), outermost);
        } else if (json.array() != nullptr) {
            array(*json.array());
        } else {
            value(*json.value(), outermost);
        }
    }
};

std::string type_message(std::string_view key, std::string_view expected) {
    return "Le champ « " + std::string(key) + " » doit être " + std::string(expected) + ".";
}

[[noreturn]] void refuse(std::string_view message, std::string_view key, std::string_view expected) {
    throw Refusal(message.empty() ? type_message(key, expected) : std::string(message));
}

}  // namespace

std::string format_double(double d) {
    // No JSON reader takes NaN or Infinity: writing one would make the text unreadable.
    if (!std::isfinite(d)) throw Refusal("Un nombre infini ou indéfini ne peut pas être enregistré.");
    // Shortest round-trip digits in scientific form, then laid out as "1e-05", "0.0001",
    // "2.0" or "1.5e+16": fixed notation for decimal exponents from -4 to 15.
    char buf[40];
    const auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        const auto int_len = static_cast<std::size_t>(exponent + 1);
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, int_len);
            out.push_back('.');
            out += digits.substr(int_len);
        }
    }
    return out;
}

void write_to(std::string& out, Text json, const Style& style) {
    Writer{out, style}.any(json, /*outermost=*/false);
}

std::string write(Text json, const Style& style) {
    std::string out;
    write_to(out, json, style);
    return out;
}

void write_streamed(Text json, const Style& style, const std::function<void(std::string_view)>& sink,
                    std::initializer_list<std::string_view> omit) {
    std::string out;
    out.reserve(2 * Writer::STREAM_CHUNK);
    Writer{out, style, &sink, omit}.any(json, /*outermost=*/true);
    if (!out.empty()) sink(out);
}

namespace {

// Arena blocks outlive their arena in a small pool: listing a kind again soon after
// then reuses memory already mapped instead of faulting fresh pages in, which costs
// more than the parsing itself.
class BlockPool {
public:
    static constexpr std::size_t BLOCK = 64 * 1024;
    static constexpr std::size_t KEPT = 1024;  // at most 64 MB held between uses

    static BlockPool& instance() {
        // Never destroyed: arenas held by static objects may give blocks back during exit.
        static BlockPool* pool = new BlockPool;
        return *pool;
    }

    void* take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                void* block = free_.back();
                free_.pop_back();
                return block;
            }
        }
        return ::operator new(BLOCK);
    }

    void give_back(void* block) {
        {
            std::lock_guard lock(mutex_);
            if (free_.size() < KEPT) {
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

class Arena final : public boost::json::memory_resource {
public:
    ~Arena() override {
        for (const Block& block : blocks_) {
            if (block.size == BlockPool::BLOCK) {
                BlockPool::instance().give_back(block.start);
            } else {
                ::operator delete(block.start);
            }
        }
    }

private:
    struct Block {
        char* start;
        std::size_t size;
    };

    void* do_allocate(std::size_t bytes, std::size_t align) override {
        std::lock_guard lock(mutex_);
        const auto aligned = [&](std::size_t used) {
            const auto address = reinterpret_cast<std::uintptr_t>(blocks_.back().start) + used;
            return used + ((align - address % align) % align);
        };
        std::size_t offset = blocks_.empty() ? 0 : aligned(used_);
        if (blocks_.empty() || offset + bytes > blocks_.back().size) {
            const std::size_t size = bytes + align <= BlockPool::BLOCK ? BlockPool::BLOCK : bytes + align;
            void* start = size == BlockPool::BLOCK ? BlockPool::instance().take() : ::operator new(size);
            blocks_.push_back({static_cast<char*>(start), size});
            offset = aligned(0);
        }
        used_ = offset + bytes;
        return blocks_.back().start + offset;
    }

    void do_deallocate(void*, std::size_t, std::size_t) override {}

    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t used_ = 0;
};

}  // namespace

void append_string(std::string& out, std::string_view text) {
    write_string(out, text);
}

boost::json::storage_ptr make_arena() {
    return boost::json::make_shared_resource<Arena>();
}

namespace {

// Boost.JSON 1.81 turns decimal text into a double with a fast path that is not
// correctly rounded (9958624593.217205 reads as 9958624593.217203), turns integers
// beyond 64 bits into doubles and overflowing numbers into infinity. This handler
// builds the same values as Boost's own parser, but reads every non-integer number
// again from its text with std::from_chars (correctly rounded), and refuses what
// cannot be kept exactly: a record never holds a number other than the one written.
class RecordBuilder {
public:
    static constexpr std::size_t max_object_size = Object::max_size();
    static constexpr std::size_t max_array_size = Array::max_size();
    static constexpr std::size_t max_key_size = String::max_size();
    static constexpr std::size_t max_string_size = String::max_size();

    boost::json::value_stack stack;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) { return true; }
    bool on_object_end(std::size_t n, boost::json::error_code&) {
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(boost::json::error_code&) { return true; }
    bool on_array_end(std::size_t n, boost::json::error_code&) {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_string(s);
        return true;
    }
    // A number cut across two pieces of input arrives in parts before its end.
    bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
        number_.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
        number_.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double, boost::json::string_view last, boost::json::error_code&) {
        std::string_view text(last.data(), last.size());
        if (!number_.empty()) {
            number_.append(text);
            text = number_;
        }
        const double d = read_double(text);
        number_.clear();
        stack.push_double(d);
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(boost::json::error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

    void reset(boost::json::storage_ptr storage) {
        number_.clear();
        stack.reset(std::move(storage));
    }

private:
    std::string number_;
};

}  // namespace

double read_double(std::string_view text) {
    const bool integral = text.find_first_of(".eE") == std::string_view::npos;
    if (integral)
        throw Refusal("Le nombre entier " + std::string(text) + " est trop grand pour être gardé exactement.");
    std::string_view digits = text;
    // from_chars takes no plus sign; JSON has none before the number anyway.
    double d = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (end != digits.data() + digits.size())
        throw std::runtime_error("Le texte JSON est illisible (nombre mal formé).");
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: too small rounds to zero as any reader would; too
        // large has no finite value and would be written back as text no reader takes.
        const auto e = digits.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && digits.size() > e + 1 && digits[e + 1] == '-';
        if (!tiny) throw Refusal("Le nombre " + std::string(text) + " est trop grand pour être enregistré.");
        return digits.front() == '-' ? -0.0 : 0.0;
    }
    if (!std::isfinite(d)) throw Refusal("Le nombre " + std::string(text) + " est trop grand pour être enregistré.");
    return d;
}

Value parse(std::string_view text, boost::json::storage_ptr storage) {
    // One parser per thread keeps its buffers between calls: listing a kind parses
    // many bodies in a row. Not on MinGW: there a thread_local with a destructor is
    // destroyed through winpthreads' key destructors after emulated TLS has freed its
    // record, and a thread that parsed JSON crashes when it ends (seen under Wine).
#ifdef _WIN32
    boost::json::basic_parser<RecordBuilder> parser = [] {
#else
    thread_local boost::json::basic_parser<RecordBuilder> parser = [] {
#endif
        boost::json::parse_options options;
        options.max_depth = 256;
        return boost::json::basic_parser<RecordBuilder>(options);
    }();
    parser.reset();
    parser.handler().reset(std::move(storage));
    boost::json::error_code ec;
    // A handler that throws leaves the parser midway; the reset above starts afresh.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used != text.size()) ec = boost::json::error::extra_data;
    if (ec) throw std::runtime_error("Le texte JSON est illisible (" + ec.message() + ").");
    return parser.handler().stack.release();
}

Value detached(const Value& value) {
    return Value(value, boost::json::storage_ptr());
}

Object detached(const Object& object) {
    return Object(object, boost::json::storage_ptr());
}

void detach(Object& record) {
    if (record.storage().get() == boost::json::storage_ptr().get()) return;
    Object copy(record, boost::json::storage_ptr());
    // Assignment would copy back into the record's own storage: replace the object.
    std::destroy_at(&record);
    std::construct_at(&record, std::move(copy));
}

const Value* find(const Object& o, std::string_view key) {
    return o.if_contains(key);
}

const Value* present(const Object& o, std::string_view key) {
    const Value* v = o.if_contains(key);
    return v != nullptr && !v->is_null() ? v : nullptr;
}

std::string_view text_view(const Object& o, std::string_view key, std::string_view fallback, std::string_view message) {
    const Value* v = present(o, key);
    if (v == nullptr) return fallback;
    if (!v->is_string()) refuse(message, key, "un texte");
    return v->get_string();
}

std::string text(const Object& o, std::string_view key, std::string_view fallback, std::string_view message) {
    return std::string(text_view(o, key, fallback, message));
}

std::optional<std::int64_t> as_integer(const Value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get_uint64());
    return std::nullopt;
}

std::optional<double> as_number(const Value& v) {
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    if (v.is_double()) return v.get_double();
    return std::nullopt;
}

std::int64_t integer(const Object& o, std::string_view key, std::int64_t fallback, std::string_view message) {
    const Value* v = present(o, key);
    if (v == nullptr) return fallback;
    const auto i = as_integer(*v);
    if (!i) refuse(message, key, "un nombre entier");
    return *i;
}

double number(const Object& o, std::string_view key, double fallback, std::string_view message) {
    const Value* v = present(o, key);
    if (v == nullptr) return fallback;
    const auto d = as_number(*v);
    if (!d) refuse(message, key, "un nombre");
    return *d;
}

bool boolean(const Object& o, std::string_view key, bool fallback, std::string_view message) {
    const Value* v = present(o, key);
    if (v == nullptr) return fallback;
    if (!v->is_bool()) refuse(message, key, "vrai ou faux");
    return v->get_bool();
}

bool exactly_true(const Object& o, std::string_view key) {
    const Value* v = find(o, key);
    return v != nullptr && v->is_bool() && v->get_bool();
}

const Array* array(const Object& o, std::string_view key, std::string_view message) {
    const Value* v = present(o, key);
    if (v == nullptr) return nullptr;
    if (!v->is_array()) refuse(message, key, "une liste");
    return &v->get_array();
}

const Object* object(const Object& o, std::string_view key, std::string_view message) {
    const Value* v = present(o, key);
    if (v == nullptr) return nullptr;
    if (!v->is_object()) refuse(message, key, "un objet");
    return &v->get_object();
}

const Object& as_object(const Value& v, std::string_view message) {
    if (!v.is_object()) throw Refusal(std::string(message));
    return v.get_object();
}

bool equal(const Value* a, const Value* b) {
    if (a == nullptr || b == nullptr) return a == b;
    const auto na = as_number(*a);
    const auto nb = as_number(*b);
    if (na || nb) {
        if (!na || !nb) return false;
        if (a->is_double() || b->is_double()) return *na == *nb;
        if (a->is_int64() && b->is_int64()) return a->get_int64() == b->get_int64();
        return *a == *b || (as_integer(*a) && as_integer(*b) && *as_integer(*a) == *as_integer(*b));
    }
    if (a->kind() != b->kind()) return false;
    if (a->is_array()) {
        const auto& x = a->get_array();
        const auto& y = b->get_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal(&x[i], &y[i])) return false;
        return true;
    }
    if (a->is_object()) {
        const auto& x = a->get_object();
        const auto& y = b->get_object();
        if (x.size() != y.size()) return false;
        for (const auto& kv : x)
            if (!equal(&kv.value(), y.if_contains(kv.key()))) return false;
        return true;
    }
    return *a == *b;
}

}  // namespace tavrel::json
