// Node sets: node indexes in the order they were produced. Duplicates are
// allowed; only unions remove them and sort.
#pragma once

#include <algorithm>
#include <vector>

#include "core/node_table.hpp"

namespace vantrove::xpath {

using NodeSet = std::vector<NodeIndex>;

// Appends `node` unless the set already holds it. Linear: for small sets and
// callers without a better structure; unions inside evaluation use
// sort-and-unique, which gives the same result.
inline void append_unique(NodeSet& set, NodeIndex node) {
    if (std::find(set.begin(), set.end(), node) == set.end()) set.push_back(node);
}

// Index order is document order.
inline void sort_document_order(NodeSet& set) { std::sort(set.begin(), set.end()); }

}  // namespace vantrove::xpath
