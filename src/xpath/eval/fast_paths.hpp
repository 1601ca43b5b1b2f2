// The fast evaluations the planner can choose. Each gives exactly the
// node-set of the general rule it replaces, named beside it; the fuzz target
// fuzz_fast_paths checks this on random documents and queries.
#pragma once

#include <cstddef>
#include <vector>

#include "xpath/ast.hpp"
#include "xpath/eval/context.hpp"
#include "xpath/node_set.hpp"

namespace vantrove::xpath {

// Runs the steps from `first`, whose plan is not General, on `current`
// (replaced by the result); returns how many steps it consumed.
//  - DescendantScan: `descendant-or-self::node()/child::T[p]` with
//    position-free predicates is `descendant::T[p]`: the subtrees of the
//    context nodes are index ranges, scanned front to back once.
//    When the predicates are all checked in place and a plain `child::U`
//    follows, each kept node's U children are taken as it is kept, while
//    its records are in the cache (three steps consumed).
//  - DescendantParentScan: the same followed by `parent::U`: the parent of
//    each node found is known from the scan; each is kept once.
//  - ChildParent: `child::T[p]/parent::U` keeps the context nodes that pass
//    U and have such a child.
std::size_t run_planned_steps(EvalContext& context, const std::vector<Step>& steps, std::size_t first,
                              NodeSet& current);

// A predicate of a shape the planner recognised, on one node, without
// building values: `@a op literal` (and reversed), `child op literal`, `@a`.
// The comparison is compare_text's, as for any node-set beside a literal.
bool in_place_keeps(const ParsedDocument& doc, const InPlacePredicate& predicate, NodeIndex node);

// A union whose branches include two or more absolute paths that start with
// a DescendantScan: those share one scan, the rest run as usual. The result
// still needs normalize().
NodeSet evaluate_shared_union(EvalContext& context, const Expr& expr, const Focus& focus);

}  // namespace vantrove::xpath
