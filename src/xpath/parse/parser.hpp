// Reads a whole query into one tree by XPath 1.0's grammar. Every path,
// inside predicates too, goes through the same location-path rules.
#pragma once

#include <string_view>

#include "xpath/ast.hpp"

namespace vantrove::xpath {

// Throws SyntaxError (with the column and what was expected) for text that
// is not an XPath 1.0 expression of this dialect (unknown functions and
// axes, wrong argument counts and node-set operations on other types
// included), and NestingError past the nesting limit. With `namespaces`, name
// tests are resolved to namespace URIs here (see NamespaceBindings), and a
// prefix the bindings lack throws UndefinedPrefixError.
Expr parse_query(std::string_view query, const NamespaceBindings* namespaces = nullptr);

}  // namespace vantrove::xpath
