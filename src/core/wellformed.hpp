// A tag-nesting check over XML text, independent of the parser: one scan, no
// nodes built, problems returned as messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrove {

// Scans `length` bytes at `text` and returns, in the order found:
//   "End tag </N> without matching start tag"
//   "Mismatched tags: expected </OPEN>, got </N>"
//   "Unclosed tag: <N>"   (innermost first, after the scan)
// Only tag structure is looked at. Never fails; stops early for nothing.
std::vector<std::string> check_well_formed(std::size_t length, const char* text);

}  // namespace vantrove
