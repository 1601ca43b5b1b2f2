// One location step applied to a set of context nodes: axis walk, node test,
// predicates.
#pragma once

#include <span>
#include <vector>

#include "core/node_table.hpp"
#include "xpath/evaluator.hpp"
#include "xpath/location_path.hpp"
#include "xpath/node_set.hpp"

namespace vantrove::xpath {

// The node whose child chain holds `node`, or 0, found by scanning the table
// from node 1. For callers without an evaluation context; evaluation uses
// the context's parent index instead.
NodeIndex find_parent(const ParsedDocument& doc, NodeIndex node);

// find_parent of every node in one pass over the child chains.
std::vector<NodeIndex> build_parent_index(const ParsedDocument& doc);

// find_parent through the context's index, built on first use.
NodeIndex indexed_parent(XPathEvalContext& context, NodeIndex node);

// The step's result for every context node in turn, concatenated: in walk
// order, duplicates kept, never sorted.
NodeSet evaluate_step(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                      const XPathStep& step);

// The same with a context of its own.
NodeSet evaluate_step(const ParsedDocument& doc, const NodeSet& nodes, const XPathStep& step);

// `descendant-or-self::node()` followed by `step` on the child axis, and then,
// when `parent_step` is given, that parent step without predicates: the same
// nodes in the same order as evaluating the steps one after another, without
// the set of every node in between (and, for the parent step, without the
// parent index: the parent of a child is the node whose chain held it).
NodeSet evaluate_descendant_children(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                                     const XPathStep& step, const XPathStep* parent_step);

// A child step and, when given, the parent step without predicates after it.
struct FusedChildStep {
    const XPathStep* step;
    const XPathStep* parent_step;
};

// evaluate_descendant_children from the document node alone, for several
// fused steps at once: one pass over the table serves them all.
std::vector<NodeSet> evaluate_document_children(XPathEvalContext& context, std::span<const FusedChildStep> steps);

// `step` on the child axis followed by a parent step without predicates.
NodeSet evaluate_child_parents(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                               const XPathStep& step, const XPathStep& parent_step);

// Whether a predicate value keeps the candidate at `position`: a number
// selects by position (truncated toward zero), anything else by its truth.
bool predicate_keeps(const XPathValue& value, std::uint64_t position);

}  // namespace vantrove::xpath
