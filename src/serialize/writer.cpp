#include "serialize/writer.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "core/references.hpp"

namespace vantrove {
namespace {

// Which bytes each context replaces. Text leaves quotes alone; attribute
// values (always written between double quotes) leave `>` alone. Undecoded
// values keep their well-formed references. Decoded values have `&` escaped,
// except where it starts a named reference that decoding left as written
// (`&nbsp;`, an entity of the document's DTD), and the characters that
// reading them back would change (carriage returns; in attribute values also
// tabs and line feeds) written as character references.
enum : std::uint8_t { raw_text = 1, raw_attribute = 2, decoded_text = 4, decoded_attribute = 8 };

constexpr std::array<std::uint8_t, 256> make_escape_class() {
    std::array<std::uint8_t, 256> table{};
    table['&'] = raw_text | raw_attribute | decoded_text | decoded_attribute;
    table['<'] = raw_text | raw_attribute | decoded_text | decoded_attribute;
    table['>'] = raw_text | decoded_text;
    table['"'] = raw_attribute | decoded_attribute;
    table['\''] = raw_attribute | decoded_attribute;
    table['\r'] = decoded_text | decoded_attribute;
    table['\t'] = decoded_attribute;
    table['\n'] = decoded_attribute;
    return table;
}

constexpr std::array<std::uint8_t, 256> escape_class = make_escape_class();

std::string_view reference_for(char c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    default: return "&#13;";
    }
}

bool is_predefined_entity(std::string_view reference) {
    return reference == "&amp;" || reference == "&lt;" || reference == "&gt;" || reference == "&quot;" ||
           reference == "&apos;";
}

// Whether the `&` at p stays as it is: it starts a reference that reading
// the output back gives as written.
bool keeps_reference(const char* p, const char* end, bool decoded) {
    const std::size_t length = reference_length(p, end);
    if (length == 0) return false;
    return !decoded || (p[1] != '#' && !is_predefined_entity({p, length}));
}

// Appends `value` with the bytes of class `context` replaced; the runs in
// between go out in one append each.
void append_escaped(std::string& out, std::string_view value, std::uint8_t context) {
    const char* run = value.data();
    const char* const end = run + value.size();
    const bool decoded = (context & (decoded_text | decoded_attribute)) != 0;
    for (const char* p = run; p != end; ++p) {
        if (escape_class[static_cast<unsigned char>(*p)] & context) {
            if (*p == '&' && keeps_reference(p, end, decoded)) continue;
            out.append(run, static_cast<std::size_t>(p - run));
            out.append(reference_for(*p));
            run = p + 1;
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

bool is_layout(std::string_view value) {
    for (char c : value)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// One output run: the options, the table and the string written to.
// `pretty` is passed down separately, because mixed content is written as
// it stands even in pretty output.
class Output {
public:
    Output(const WriterOptions& options, const ParsedDocument& doc, std::string& out)
        : options_(options),
          doc_(doc),
          out_(out),
          text_(doc.info.decoded ? decoded_text : raw_text),
          attribute_(doc.info.decoded ? decoded_attribute : raw_attribute) {}

    void node(NodeIndex index, std::size_t depth, bool pretty) {
        switch (doc_.nodes[index].kind) {
        case NodeKind::Element: element(index, depth, pretty); break;
        case NodeKind::Text: value(node_value(doc_, index), text_); break;
        case NodeKind::Comment:
            indent(depth, pretty);
            out_.append("<!--");
            out_.append(node_value(doc_, index));
            out_.append("-->");
            end_line(pretty);
            break;
        case NodeKind::CData: cdata(node_value(doc_, index)); break;
        case NodeKind::ProcessingInstruction: {
            indent(depth, pretty);
            out_.append("<?");
            out_.append(node_name(doc_, index));
            const std::string_view data = node_value(doc_, index);
            if (!data.empty()) {
                out_.push_back(' ');
                out_.append(data);
            }
            out_.append("?>");
            end_line(pretty);
            break;
        }
        default:  // Document, Attribute and unknown kinds write nothing
            break;
        }
    }

    void declaration(bool pretty) {
        out_.append("<?xml version=\"1.0\" encoding=\"");
        out_.append(options_.encoding);
        out_.append("\"?>");
        end_line(pretty);
    }

    void doctype(bool pretty) {
        const DocumentInfo& info = doc_.info;
        if (info.doctype_len == 0 || doc_.source == nullptr) return;
        out_.append(doc_.source + info.doctype_offset, info.doctype_len);
        end_line(pretty);
    }

private:
    const WriterOptions& options_;
    const ParsedDocument& doc_;
    std::string& out_;
    const std::uint8_t text_;
    const std::uint8_t attribute_;

    void value(std::string_view bytes, std::uint8_t context) {
        if (options_.escape)
            append_escaped(out_, bytes, context);
        else
            out_.append(bytes);
    }

    void indent(std::size_t depth, bool pretty) {
        if (!pretty) return;
        for (std::size_t i = 0; i < depth; ++i) out_.append(options_.indent);
    }

    void end_line(bool pretty) {
        if (pretty) out_.push_back('\n');
    }

    // A section cannot hold `]]>`, so such content is split across two.
    void cdata(std::string_view content) {
        out_.append("<![CDATA[");
        for (std::size_t at = content.find("]]>"); at != std::string_view::npos; at = content.find("]]>")) {
            out_.append(content.substr(0, at + 2));
            out_.append("]]><![CDATA[");
            content.remove_prefix(at + 2);
        }
        out_.append(content);
        out_.append("]]>");
    }

    void element(NodeIndex index, std::size_t depth, bool pretty) {
        const Node* nodes = doc_.nodes;
        const std::string_view name = node_name(doc_, index);
        indent(depth, pretty);
        out_.push_back('<');
        out_.append(name);
        for (NodeIndex a = nodes[index].first_attr; a != 0; a = nodes[a].next_sibling) {
            out_.push_back(' ');
            out_.append(node_name(doc_, a));
            out_.append("=\"");
            value(node_value(doc_, a), attribute_);
            out_.push_back('"');
        }

        const NodeIndex first = nodes[index].first_child;
        if (first == 0) {
            if (options_.self_close_empty) {
                out_.append("/>");
            } else {
                out_.append("></");
                out_.append(name);
                out_.push_back('>');
            }
            end_line(pretty);
            return;
        }
        out_.push_back('>');

        // Element content: markup children and whitespace-only text. That
        // whitespace is layout, which pretty output replaces with its own.
        // Anything else (text only, or text beside markup) is written as it
        // stands, with nothing added inside, so that no text changes.
        bool markup = false, text = false;
        if (pretty) {
            for (NodeIndex c = first; c != 0 && !text; c = nodes[c].next_sibling) {
                const NodeKind kind = nodes[c].kind;
                if (kind == NodeKind::Text)
                    text = !is_layout(node_value(doc_, c));
                else if (kind == NodeKind::CData)
                    text = true;
                else
                    markup = true;
            }
        }
        if (markup && !text) {
            end_line(true);
            for (NodeIndex c = first; c != 0; c = nodes[c].next_sibling)
                if (nodes[c].kind != NodeKind::Text) node(c, depth + 1, true);
            indent(depth, true);
        } else {
            for (NodeIndex c = first; c != 0; c = nodes[c].next_sibling) node(c, depth + 1, false);
        }
        out_.append("</");
        out_.append(name);
        out_.push_back('>');
        end_line(pretty);
    }
};

}  // namespace

void write_node(const WriterOptions& options, const ParsedDocument& doc, NodeIndex index, std::string& out,
                std::size_t depth) {
    Output(options, doc, out).node(index, depth, options.pretty);
}

std::string write_document(const ParsedDocument& doc, bool pretty) {
    WriterOptions options;
    options.pretty = pretty;
    std::string out;
    out.reserve(doc.node_count * 40);
    Output output(options, doc, out);
    if (options.xml_declaration) output.declaration(pretty);
    // The root element, with the comments and processing instructions
    // around it (tables hold those only when asked to keep them) and the
    // document type declaration in its place among them. Top-level text and
    // later top-level elements are left out.
    bool doctype_written = false;
    if (doc.node_count > 1) {
        for (NodeIndex c = doc.nodes[1].first_child; c != 0 && c < doc.node_count; c = doc.nodes[c].next_sibling) {
            const NodeKind kind = doc.nodes[c].kind;
            const bool written = c == doc.root || kind == NodeKind::Comment || kind == NodeKind::ProcessingInstruction;
            if (!written) continue;
            if (!doctype_written && c >= doc.info.doctype_before) {
                output.doctype(pretty);
                doctype_written = true;
            }
            output.node(c, 0, pretty);
        }
    }
    if (!doctype_written) output.doctype(pretty);
    return out;
}

std::string write_element(const ParsedDocument& doc, NodeIndex index, bool pretty) {
    WriterOptions options;
    options.pretty = pretty;
    options.xml_declaration = false;
    std::string out;
    if (index < doc.node_count) write_node(options, doc, index, out, 0);
    return out;
}

}  // namespace vantrove
