// The lenient one-pass parser that fills a node table from XML text.
#pragma once

#include <cstddef>

#include "core/node_table.hpp"

namespace vantrove {

// What a parse keeps beyond elements, attributes, text and CDATA sections,
// and how it reads values. The default reads text exactly as written.
struct ParseOptions {
    // Decode the predefined entities and character references in text and
    // attribute values, turn line ends into `\n` and tab, line feed and
    // carriage return in attribute values into spaces, as XML defines them.
    // Other entities (entities declared in the internal subset included)
    // stay as written.
    bool unescape = false;
    // Keep comments and processing instructions as nodes, and the document
    // type declaration for output.
    bool comments = false;
};

// Parses `length` bytes at `text` (no terminator needed; never written to).
// Never rejects input. Throws std::length_error for input of 4 GiB or more
// and std::bad_alloc when memory runs out (after releasing what was built).
// The caller keeps `text` alive, unchanged and unmoved for the table's life.
// A byte order mark at the start is skipped; whitespace outside any element
// makes no node. The tables' memory is taken from `memory` when given and
// goes back to it when the document is released.
// Large inputs are read in two pieces on two threads when this thread may
// run on more than one core; the table is the same either way.
ParsedDocument parse_document(const char* text, std::size_t length, const ParseOptions& options = {},
                              TableMemory memory = {});

// parse_document with the second piece starting at byte `split` (used when
// it is a `<`, else the input is read in one piece), both read on this
// thread, the second first. The table is the one parse_document makes.
ParsedDocument parse_document_split(const char* text, std::size_t length, std::size_t split,
                                    const ParseOptions& options = {}, TableMemory memory = {});

}  // namespace vantrove
