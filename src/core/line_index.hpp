// Line numbers of byte offsets in a text, for reporting where a node starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantrove {

// The offsets just past each line end of a text, in order. A line ends at
// LF, at CR LF and at a CR alone, as XML reads line ends. One scan.
std::vector<std::uint32_t> find_line_ends(std::string_view text);

// The 1-based line holding byte `offset`, given the text's line ends.
std::size_t line_of(const std::vector<std::uint32_t>& line_ends, std::size_t offset);

}  // namespace vantrove
