// The namespace of every element and attribute of a table, resolved through
// the `xmlns` and `xmlns:p` declarations in scope. The table itself keeps
// names as written (prefix included); this is the reading of them that
// namespace-aware queries need, built by one walk when first asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/node_table.hpp"

namespace vantrove {

// Bound to the prefix `xml` in every document, without a declaration.
inline constexpr std::string_view xml_namespace_uri = "http://www.w3.org/XML/1998/namespace";

struct NamespaceTable {
    using Id = std::uint32_t;
    static constexpr Id no_namespace = 0;
    static constexpr Id xml_namespace = 1;
    // An `xmlns` or `xmlns:p` attribute: a declaration, not an attribute,
    // to a namespace-aware reader.
    static constexpr Id declaration = 0xFFFFFFFFu;
    // What id_of gives for a URI that no node of the document is in.
    static constexpr Id absent = 0xFFFFFFFEu;

    // The namespace of each node by index: elements and attributes; every
    // other kind is in no namespace.
    std::vector<Id> ids;
    // The URIs by id: uris[0] is empty (no namespace), uris[1] the XML one.
    std::vector<std::string> uris;
    std::unordered_map<std::string, Id> by_uri;

    // The id of a namespace URI; no_namespace for the empty URI, absent for
    // a URI that no element or attribute is in.
    Id id_of(std::string_view uri) const;

    // The namespace URI of a node; empty for no namespace (and for
    // declarations).
    std::string_view uri_of(NodeIndex node) const;
};

// One pass over the whole table with a scope stack per prefix: linear in the
// number of nodes and declarations, whatever the nesting. Rules:
// - an element's prefix, or the default namespace (`xmlns="..."`) for an
//   unprefixed element, is looked up among the declarations on the element
//   itself and its ancestors, the nearest winning;
// - an unprefixed attribute is in no namespace; a prefixed one is in its
//   prefix's namespace;
// - `xml` is always bound to xml_namespace_uri (declarations of `xml` and
//   `xmlns` are ignored);
// - an empty URI (`xmlns=""`, or `xmlns:p=""` as XML 1.1 allows) undeclares;
// - a prefix bound nowhere in scope leaves the node in no namespace, and its
//   name is then not split: the whole name is its local name;
// - declaration URIs are read with their references decoded and their white
//   space normalised, as a namespace-aware parser reports them.
NamespaceTable resolve_namespaces(const ParsedDocument& doc);

// The local part of a node's name: after the first colon when the node's
// prefix is bound, else the whole name (unprefixed names, unbound prefixes).
inline std::string_view local_name(std::string_view name, NamespaceTable::Id id) {
    if (id == NamespaceTable::no_namespace || id == NamespaceTable::declaration) return name;
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace vantrove
