#include "core/line_index.hpp"

#include <algorithm>
#include <cstring>

namespace vantrove {

std::vector<std::uint32_t> find_line_ends(std::string_view text) {
    std::vector<std::uint32_t> ends;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end) {
        // Most text has no CR at all; memchr finds the next LF fast, and a
        // CR before it is handled on the way.
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = lf != nullptr ? lf : end;
        for (const char* cr = p;
             (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(stop - cr)))) != nullptr;) {
            ++cr;
            // CR LF ends its line at the LF, below.
            if (cr != lf) ends.push_back(static_cast<std::uint32_t>(cr - begin));
            if (cr >= stop) break;
        }
        if (lf == nullptr) break;
        p = lf + 1;
        ends.push_back(static_cast<std::uint32_t>(p - begin));
    }
    return ends;
}

std::size_t line_of(const std::vector<std::uint32_t>& line_ends, std::size_t offset) {
    return 1 +
           static_cast<std::size_t>(std::upper_bound(line_ends.begin(), line_ends.end(), offset) - line_ends.begin());
}

}  // namespace vantrove
