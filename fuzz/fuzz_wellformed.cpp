// Well-formedness checker: any bytes give a list of messages of the three
// known forms, and nothing reads past the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellformed.hpp"
#include "table_invariants.hpp"

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> messages = vantrove::check_well_formed(size, reinterpret_cast<const char*>(data));
    bool unclosed_seen = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& m = messages[i];
        const bool unclosed = starts_with(m, "Unclosed tag: <");
        const bool known = unclosed || starts_with(m, "End tag </") || starts_with(m, "Mismatched tags: expected </");
        VANTROVE_CHECK(known, i);
        // Unclosed tags are reported after the scan, so nothing follows them
        // but more of the same.
        VANTROVE_CHECK(unclosed || !unclosed_seen, i);
        unclosed_seen = unclosed_seen || unclosed;
        // Every message quotes input bytes, so it can be no longer than the
        // input plus its fixed words.
        VANTROVE_CHECK(m.size() <= 2 * size + 64, i);
    }
    return 0;
}
