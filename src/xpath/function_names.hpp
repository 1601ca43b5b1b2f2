// The names of the function library, resolved once when a call is parsed so
// that evaluation dispatches on a code instead of comparing strings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vantrove::xpath {

// In table order: the first equal name decides, and any other name is Unknown.
enum class XPathFunction : std::uint8_t {
    True, False, Not, Boolean, Position, Last, Count, Name, LocalName, NamespaceUri,
    String, Contains, StartsWith, EndsWith, StringLength, Substring, SubstringBefore,
    SubstringAfter, Concat, NormalizeSpace, Translate, Number, Sum, Floor, Ceiling,
    Round, Abs, Text,
    Unknown,
};

inline constexpr std::array<std::string_view, 28> function_names = {
    "true", "false", "not", "boolean", "position", "last", "count", "name", "local-name",
    "namespace-uri", "string", "contains", "starts-with", "ends-with", "string-length",
    "substring", "substring-before", "substring-after", "concat", "normalize-space",
    "translate", "number", "sum", "floor", "ceiling", "round", "abs", "text",
};

inline XPathFunction resolve_function(std::string_view name) {
    for (std::size_t i = 0; i < function_names.size(); ++i)
        if (function_names[i] == name) return static_cast<XPathFunction>(i);
    return XPathFunction::Unknown;
}

}  // namespace vantrove::xpath
