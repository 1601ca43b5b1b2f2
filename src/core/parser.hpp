// The lenient one-pass parser that fills a node table from XML text.
#pragma once

#include <cstddef>

#include "core/node_table.hpp"

namespace vantrove {

// Parses `length` bytes at `text` (no terminator needed; never written to).
// Never rejects input. Throws std::length_error for input of 4 GiB or more
// and std::bad_alloc when memory runs out (after releasing what was built).
// The caller keeps `text` alive, unchanged and unmoved for the table's life.
// The tables' memory is taken from `memory` when given and goes back to it
// when the document is released.
ParsedDocument parse_document(const char* text, std::size_t length, TableMemory memory = {});

}  // namespace vantrove
