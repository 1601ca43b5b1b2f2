// Node-sets: node indexes in document order (which is index order) without
// duplicates. Every node-set that evaluation passes on keeps this form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/node_table.hpp"

namespace vantrove::xpath {

using NodeSet = std::vector<NodeIndex>;

// Puts a set gathered in any order into document order without duplicates,
// in time linear in the set or the document: already ordered sets cost one
// pass, large ones go through a bit per node, small ones are sorted.
inline void normalize(NodeSet& set, std::size_t node_count) {
    if (set.size() < 2) return;
    bool ordered = true;
    for (std::size_t i = 1; i < set.size() && ordered; ++i) ordered = set[i - 1] < set[i];
    if (ordered) return;
    if (set.size() >= node_count / 32) {
        std::vector<std::uint64_t> bits((node_count + 63) / 64, 0);
        for (NodeIndex n : set) bits[n >> 6] |= std::uint64_t{1} << (n & 63);
        set.clear();
        for (std::size_t w = 0; w < bits.size(); ++w)
            for (std::uint64_t word = bits[w]; word != 0; word &= word - 1)
                set.push_back(static_cast<NodeIndex>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))));
        return;
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
}

// A set of nodes as one bit per node of the document, for marking visits.
class NodeMarks {
public:
    explicit NodeMarks(std::size_t node_count) : bits_((node_count + 63) / 64, 0) {}
    bool test(NodeIndex n) const { return (bits_[n >> 6] >> (n & 63)) & 1; }
    // Marks `n`; true when it was not marked before.
    bool mark(NodeIndex n) {
        std::uint64_t& word = bits_[n >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (n & 63);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    // The marked nodes in document order.
    void collect(NodeSet& out) const {
        for (std::size_t w = 0; w < bits_.size(); ++w)
            for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1)
                out.push_back(static_cast<NodeIndex>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))));
    }

private:
    std::vector<std::uint64_t> bits_;
};

}  // namespace vantrove::xpath
