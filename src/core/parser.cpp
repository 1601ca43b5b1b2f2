#include "core/parser.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vantrove {
namespace {

// Byte classes of the document grammar.
enum : std::uint8_t { ws = 1, name_start = 2, name_char = 4 };

constexpr std::array<std::uint8_t, 256> make_char_class() {
    std::array<std::uint8_t, 256> table{};
    table['\t'] = table['\n'] = table['\r'] = table[' '] = ws;
    for (int c = 0; c < 256; ++c) {
        bool start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
        bool chr = start || c == '-' || c == '.' || (c >= '0' && c <= '9');
        if (start) table[c] |= name_start;
        if (chr) table[c] |= name_char;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> char_class = make_char_class();

inline bool is(char c, std::uint8_t cls) { return char_class[static_cast<unsigned char>(c)] & cls; }

// At most 255 elements are open at once; deeper tags are created but not
// opened, which keeps every later walk of the table bounded.
constexpr std::size_t max_open_depth = 255;

struct OpenEntry {
    NodeIndex parent;
    NodeIndex last_child;
};

class Parser {
public:
    Parser(const char* text, std::size_t length) : text_(text), length_(length) {}

    ParsedDocument run() {
        std::size_t capacity = length_ / 35 + 64;
        doc_.nodes = static_cast<Node*>(std::malloc(capacity * sizeof(Node)));
        if (doc_.nodes == nullptr) throw std::bad_alloc();
        doc_.node_capacity = capacity;
        if (length_ / 4 != 0) doc_.arena.reserve(length_ / 4);
        doc_.source = text_;
        doc_.root = 0;
        std::memset(doc_.nodes, 0, 2 * sizeof(Node));
        doc_.node_count = 2;
        stack_[0] = {1, 0};
        depth_ = 0;
        parse_content();
        return std::move(doc_);
    }

private:
    const char* text_;
    std::size_t length_;
    ParsedDocument doc_;
    OpenEntry stack_[max_open_depth + 1];
    std::size_t depth_ = 0;

    NodeIndex new_node(NodeKind kind) {
        if (doc_.node_count == doc_.node_capacity) grow();
        NodeIndex index = static_cast<NodeIndex>(doc_.node_count++);
        Node& n = doc_.nodes[index];
        std::memset(&n, 0, sizeof(Node));
        n.kind = kind;
        return index;
    }

    void grow() {
        std::size_t capacity = doc_.node_capacity * 2;
        void* grown = std::realloc(doc_.nodes, capacity * sizeof(Node));
        if (grown == nullptr) throw std::bad_alloc();  // doc_ frees the old array
        doc_.nodes = static_cast<Node*>(grown);
        doc_.node_capacity = capacity;
    }

    void link_at_current_level(NodeIndex node) {
        OpenEntry& top = stack_[depth_];
        if (top.last_child != 0)
            doc_.nodes[top.last_child].next_sibling = node;
        else
            doc_.nodes[top.parent].first_child = node;
        top.last_child = node;
    }

    void open(NodeIndex element) {
        if (depth_ < max_open_depth) stack_[++depth_] = {element, 0};
    }

    // Position of the first `needle` (of size m) at or after `from` lying wholly
    // inside the input, or npos.
    std::size_t find(std::size_t from, const char* needle, std::size_t m) const {
        if (from >= length_) return npos;
        const char* hay = text_ + from;
        std::size_t remaining = length_ - from;
        while (remaining >= m) {
            const void* hit = std::memchr(hay, needle[0], remaining - m + 1);
            if (hit == nullptr) return npos;
            const char* p = static_cast<const char*>(hit);
            if (std::memcmp(p, needle, m) == 0) return static_cast<std::size_t>(p - text_);
            remaining -= static_cast<std::size_t>(p + 1 - hay);
            hay = p + 1;
        }
        return npos;
    }

    std::size_t find_byte(std::size_t from, char c) const {
        if (from >= length_) return npos;
        const void* hit = std::memchr(text_ + from, c, length_ - from);
        return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text_);
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    void add_text(std::size_t begin, std::size_t end) {
        NodeIndex index = new_node(NodeKind::Text);
        Node& n = doc_.nodes[index];
        n.name_offset = static_cast<std::uint32_t>(begin);
        n.value_offset = static_cast<std::uint32_t>(doc_.arena.size());
        n.value_len = static_cast<std::uint32_t>(end - begin);
        n.flags = value_in_arena;
        doc_.arena.insert(doc_.arena.end(), text_ + begin, text_ + end);
        link_at_current_level(index);
    }

    void parse_content() {
        std::size_t pos = 0;
        const std::size_t length = length_;
        while (pos < length) {
            std::size_t i = find_byte(pos, '<');
            if (i == npos) i = length;
            if (i > pos) add_text(pos, i);
            if (i == length || i + 1 == length) return;
            const char c = text_[i + 1];
            std::size_t next;
            if (c == '/') {
                std::size_t gt = find_byte(i + 2, '>');
                if (gt == npos) return;
                next = gt + 1;
                if (depth_ > 0) --depth_;
            } else if (c == '!') {
                next = markup_declaration(i);
            } else if (c == '?') {
                std::size_t k = find(i + 2, "?>", 2);
                if (k == npos) return;
                next = k + 2;
            } else if (is(c, name_start)) {
                next = start_tag(i);
            } else {
                next = skip(i);
            }
            if (next == npos) return;
            pos = next;
        }
    }

    std::size_t skip(std::size_t i) const {
        std::size_t gt = find_byte(i + 1, '>');
        return gt == npos ? npos : gt + 1;
    }

    std::size_t markup_declaration(std::size_t i) const {
        if (i + 3 < length_ && text_[i + 2] == '-' && text_[i + 3] == '-') {
            std::size_t k = find(i + 4, "-->", 3);
            return k == npos ? npos : k + 3;
        }
        if (i + 8 < length_ && std::memcmp(text_ + i + 2, "[CDATA[", 7) == 0) {
            std::size_t k = find(i + 9, "]]>", 3);
            return k == npos ? npos : k + 3;
        }
        if (i + 8 < length_ &&
            (std::memcmp(text_ + i + 2, "DOCTYPE", 7) == 0 || std::memcmp(text_ + i + 2, "doctype", 7) == 0)) {
            std::size_t brackets = 0;
            for (std::size_t k = i + 1; k < length_; ++k) {
                char b = text_[k];
                if (b == '[') {
                    ++brackets;
                } else if (b == ']') {
                    if (brackets > 0) --brackets;
                } else if (b == '>' && brackets == 0) {
                    return k + 1;
                }
            }
            return npos;
        }
        return skip(i);
    }

    std::size_t scan_name(std::size_t p) const {
        while (p < length_ && is(text_[p], name_char)) ++p;
        return p;
    }

    std::size_t skip_ws(std::size_t p) const {
        while (p < length_ && is(text_[p], ws)) ++p;
        return p;
    }

    // Returns where the main loop resumes, or npos to stop parsing.
    std::size_t start_tag(std::size_t i) {
        const std::size_t name_end = scan_name(i + 2 <= length_ ? i + 2 : length_);
        NodeIndex element = new_node(NodeKind::Element);
        {
            Node& n = doc_.nodes[element];
            n.name_offset = static_cast<std::uint32_t>(i + 1);
            n.name_len = static_cast<std::uint32_t>(name_end - (i + 1));
        }
        link_at_current_level(element);
        if (depth_ == 0 && doc_.root == 0) doc_.root = element;

        NodeIndex last_attr = 0;
        std::size_t p = name_end;
        while (true) {
            p = skip_ws(p);
            if (p >= length_) return npos;
            const char b = text_[p];
            if (b == '/' || b == '>') break;
            if (!is(b, name_start)) {
                // Broken-off tag: the element is opened and `b` starts text.
                open(element);
                return p;
            }
            const std::size_t attr_name_end = scan_name(p + 1);
            std::size_t q = skip_ws(attr_name_end);
            std::size_t value_begin = 0, value_len = 0;
            bool has_value = false;
            if (q < length_ && text_[q] == '=') {
                q = skip_ws(q + 1);
                if (q < length_ && (text_[q] == '"' || text_[q] == '\'')) {
                    has_value = true;
                    value_begin = q + 1;
                    std::size_t close = find_byte(value_begin, text_[q]);
                    if (close == npos) {
                        value_len = length_ - value_begin;
                        q = length_;
                    } else {
                        value_len = close - value_begin;
                        q = close + 1;
                    }
                }
            }
            NodeIndex attr = new_node(NodeKind::Attribute);
            {
                Node& a = doc_.nodes[attr];
                a.name_offset = static_cast<std::uint32_t>(p);
                a.name_len = static_cast<std::uint32_t>(attr_name_end - p);
                if (has_value) {
                    a.value_offset = static_cast<std::uint32_t>(value_begin);
                    a.value_len = static_cast<std::uint32_t>(value_len);
                }
            }
            if (last_attr != 0)
                doc_.nodes[last_attr].next_sibling = attr;
            else
                doc_.nodes[element].first_attr = attr;
            last_attr = attr;
            if (q >= length_) return npos;
            p = q;
        }
        // Tag end at p.
        if (text_[p] == '>') {
            open(element);
            return p + 1;
        }
        if (p + 1 == length_) return npos;
        if (text_[p + 1] == '>') return p + 2;
        return p + 1;  // stray `/`: the element stays empty, the rest is text
    }
};

}  // namespace

ParsedDocument parse_document(const char* text, std::size_t length) {
    if (length > max_document_length)
        throw std::length_error("XML input of 4 GiB or more is not supported");
    return Parser(text, length).run();
}

}  // namespace vantrove
