// Strict checker: any bytes give at most the capped number of messages, each
// "line L, column C: ..." with L and C inside the input, valid UTF-8 and
// short; the last may instead count the problems not listed. Nothing reads
// past the input, and whatever the strict check accepts in UTF-8 the nesting
// check accepts too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_checker.hpp"
#include "core/wellformed.hpp"
#include "core/wide_input.hpp"
#include "table_invariants.hpp"

namespace {

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The number after `prefix` at the start of `s` (advancing it), or -1.
long long number_after(std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return -1;
    s.remove_prefix(prefix.size());
    long long value = 0;
    std::size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 18)
        value = value * 10 + (s[digits++] - '0');
    if (digits == 0) return -1;
    s.remove_prefix(digits);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::vector<std::string> messages = vantrove::check_strict(size, text);
    VANTROVE_CHECK(messages.size() <= vantrove::max_strict_messages + 1, messages.size());
    // UTF-16 and UTF-32 input is checked as UTF-8 of up to twice its size.
    const auto limit = static_cast<long long>(2 * size + 2);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& m = messages[i];
        VANTROVE_CHECK(valid_utf8(m), i);
        // Input is quoted at most 60 bytes at a time, twice, escaped.
        VANTROVE_CHECK(m.size() <= 600, i);
        std::string_view rest = m;
        const long long line = number_after(rest, "line ");
        if (line < 0) {
            // Only the last line may be the count of problems not listed.
            VANTROVE_CHECK(i == vantrove::max_strict_messages && i + 1 == messages.size(), i);
            VANTROVE_CHECK(number_after(rest, "") > 0 &&
                               (rest == " more problems not listed" || rest == " more problem not listed"),
                           i);
            continue;
        }
        const long long column = number_after(rest, ", column ");
        VANTROVE_CHECK(line >= 1 && line <= limit && column >= 1 && column <= limit, i);
        VANTROVE_CHECK(rest.substr(0, 2) == ": " && rest.size() > 2, i);
    }
    if (messages.empty() && vantrove::detect_wide_form(text, size) == vantrove::WideForm::none) {
        const std::vector<std::string> nesting = vantrove::check_well_formed(size, text);
        VANTROVE_CHECK(nesting.empty(), nesting.size());
    }
    return 0;
}
