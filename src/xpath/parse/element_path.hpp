// ElementTree's path language (`find`, `findall`, `iterfind`, `iter(tag)`)
// translated into XPath text for the query engine. The accepted syntax and
// its errors follow ElementTree: `tag`, `*`, `.`, `..`, `//`, `[@attr]`,
// `[@attr='v']`, `[tag]`, `[tag='text']`, `[.='text']` (each also with
// `!=`), `[n]`, `[last()]`, `[last()-n]`, `{uri}tag`, `{*}tag`, `{}tag`,
// `{uri}*` and `prefix:tag` with a prefix map.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrove::xpath {

// Prefix and namespace URI pairs. In a caller's map the empty prefix names
// the default namespace of unprefixed tag names, as in ElementTree.
using NamespaceMap = std::vector<std::pair<std::string, std::string>>;

// An ElementTree path as an XPath query to run from the element the path is
// applied to. It selects elements only. `namespaces` holds the prefixes the
// query uses for `{uri}` names (generated, never one of the caller's) with
// their URIs; empty when the query needs no namespace support.
struct ElementPathQuery {
    std::string xpath;
    NamespaceMap namespaces;
};

// A path that ElementTree would refuse; the message is ElementTree's.
class ElementPathError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// `prefixes` resolves `prefix:tag` names and, under the empty prefix, gives
// unprefixed tag names a namespace. A prefix missing from it is kept as
// written: the name then matches elements whose name is written that way.
// Throws ElementPathError.
ElementPathQuery translate_element_path(std::string_view path, const NamespaceMap& prefixes = {});

// The query for ElementTree's `iter(tag)`: the element itself and its
// descendants, in document order, whose tag matches (`*` matches all).
ElementPathQuery translate_element_iter(std::string_view tag, const NamespaceMap& prefixes = {});

}  // namespace vantrove::xpath
