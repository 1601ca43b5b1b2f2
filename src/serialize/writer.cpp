#include "serialize/writer.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace vantrove {
namespace {

// Which bytes each context replaces: text leaves quotes alone, attribute
// values (always written between double quotes) leave `>` alone.
enum : std::uint8_t { in_text = 1, in_attribute = 2 };

constexpr std::array<std::uint8_t, 256> make_escape_class() {
    std::array<std::uint8_t, 256> table{};
    table['&'] = in_text | in_attribute;
    table['<'] = in_text | in_attribute;
    table['>'] = in_text;
    table['"'] = in_attribute;
    table['\''] = in_attribute;
    return table;
}

constexpr std::array<std::uint8_t, 256> escape_class = make_escape_class();

std::string_view reference_for(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        default: return "&apos;";
    }
}

// Appends `value` with the bytes of class `context` replaced; the runs in
// between go out in one append each.
void append_escaped(std::string& out, std::string_view value, std::uint8_t context) {
    const char* run = value.data();
    const char* const end = run + value.size();
    for (const char* p = run; p != end; ++p) {
        if (escape_class[static_cast<unsigned char>(*p)] & context) {
            out.append(run, static_cast<std::size_t>(p - run));
            out.append(reference_for(*p));
            run = p + 1;
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

void append_value(const WriterOptions& options, std::string& out, std::string_view value, std::uint8_t context) {
    if (options.escape)
        append_escaped(out, value, context);
    else
        out.append(value);
}

void append_indent(const WriterOptions& options, std::string& out, std::size_t depth) {
    if (!options.pretty) return;
    for (std::size_t i = 0; i < depth; ++i) out.append(options.indent);
}

void end_line(const WriterOptions& options, std::string& out) {
    if (options.pretty) out.push_back('\n');
}

void write_element_node(const WriterOptions& options, const ParsedDocument& doc, NodeIndex index, std::string& out,
                        std::size_t depth) {
    const Node* nodes = doc.nodes;
    const std::string_view name = node_name(doc, index);
    append_indent(options, out, depth);
    out.push_back('<');
    out.append(name);
    for (NodeIndex a = nodes[index].first_attr; a != 0; a = nodes[a].next_sibling) {
        out.push_back(' ');
        out.append(node_name(doc, a));
        out.append("=\"");
        append_value(options, out, node_value(doc, a), in_attribute);
        out.push_back('"');
    }

    const NodeIndex first = nodes[index].first_child;
    if (first == 0) {
        if (options.self_close_empty) {
            out.append("/>");
        } else {
            out.append("></");
            out.append(name);
            out.push_back('>');
        }
        end_line(options, out);
        return;
    }
    out.push_back('>');

    bool element_content = false;
    for (NodeIndex c = first; c != 0 && !element_content; c = nodes[c].next_sibling)
        element_content = nodes[c].kind == NodeKind::Element;

    if (element_content) {
        end_line(options, out);
        for (NodeIndex c = first; c != 0; c = nodes[c].next_sibling) write_node(options, doc, c, out, depth + 1);
        append_indent(options, out, depth);
    } else {
        // Text-only content stays on the element's line; every child's value
        // is written as text, whatever its kind.
        for (NodeIndex c = first; c != 0; c = nodes[c].next_sibling)
            append_value(options, out, node_value(doc, c), in_text);
    }
    out.append("</");
    out.append(name);
    out.push_back('>');
    end_line(options, out);
}

}  // namespace

void write_node(const WriterOptions& options, const ParsedDocument& doc, NodeIndex index, std::string& out,
                std::size_t depth) {
    switch (doc.nodes[index].kind) {
        case NodeKind::Element:
            write_element_node(options, doc, index, out, depth);
            break;
        case NodeKind::Text:
            append_value(options, out, node_value(doc, index), in_text);
            break;
        case NodeKind::Comment:
            append_indent(options, out, depth);
            out.append("<!--");
            out.append(node_value(doc, index));
            out.append("-->");
            end_line(options, out);
            break;
        case NodeKind::CData:
            out.append("<![CDATA[");
            out.append(node_value(doc, index));
            out.append("]]>");
            break;
        case NodeKind::ProcessingInstruction: {
            append_indent(options, out, depth);
            out.append("<?");
            out.append(node_name(doc, index));
            const std::string_view data = node_value(doc, index);
            if (!data.empty()) {
                out.push_back(' ');
                out.append(data);
            }
            out.append("?>");
            end_line(options, out);
            break;
        }
        default:  // Document, Attribute and unknown kinds write nothing
            break;
    }
}

std::string write_document(const ParsedDocument& doc, bool pretty) {
    WriterOptions options;
    options.pretty = pretty;
    std::string out;
    out.reserve(doc.node_count * 40);
    if (options.xml_declaration) {
        out.append("<?xml version=\"1.0\" encoding=\"");
        out.append(options.encoding);
        out.append("\"?>");
        end_line(options, out);
    }
    if (doc.root != 0 && doc.root < doc.node_count) write_node(options, doc, doc.root, out, 0);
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
