// Writes nodes of a document table back as XML text, compact or indented.
#pragma once

#include <cstddef>
#include <string>

#include "core/node_table.hpp"

namespace vantrove {

struct WriterOptions {
    bool pretty = true;              // indent nested markup and end lines
    std::string indent = "  ";       // one level of indentation
    bool xml_declaration = true;     // write_document starts with the declaration
    std::string encoding = "UTF-8";  // named in the declaration; output is never transcoded
    bool self_close_empty = true;    // childless elements as <e/>
    bool escape = true;              // replace markup characters in text and attribute values
};

// Appends node `index` of `doc`, with everything below it, to `out`. `depth`
// is the nesting level used for indentation: callers pass 0. Element nesting
// in a parsed table is bounded, so the recursion is too.
void write_node(const WriterOptions& options, const ParsedDocument& doc, NodeIndex index, std::string& out,
                std::size_t depth);

// The XML declaration followed by the root element's subtree, with the
// comments, processing instructions and document type declaration around it
// that the table holds; top-level text and later top-level elements are
// left out. Values read undecoded keep their well-formed references; a
// decoded table has every `&` escaped.
std::string write_document(const ParsedDocument& doc, bool pretty);

// One element (or any node) at depth 0, without a declaration.
std::string write_element(const ParsedDocument& doc, NodeIndex index, bool pretty);

}  // namespace vantrove
