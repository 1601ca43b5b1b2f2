// The general evaluation of a compiled tree. Steps the planner marked run
// through the fast evaluations (fast_paths.hpp) unless the context says not
// to; they give the same node-sets.
#pragma once

#include <cstdint>
#include <vector>

#include "xpath/ast.hpp"
#include "xpath/eval/context.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {

Value evaluate(EvalContext& context, const Expr& expr, const Focus& focus);

// The value of an expression of node-set type.
NodeSet evaluate_node_set(EvalContext& context, const Expr& expr, const Focus& focus);

// Steps `first` onwards applied to `input` one after another.
NodeSet run_steps(EvalContext& context, const std::vector<Step>& steps, std::size_t first, NodeSet input);

// Whether predicate `index` of `step` keeps `node` at `position` of `size`.
bool predicate_keeps(EvalContext& context, const Step& step, std::size_t index, NodeIndex node, std::uint64_t position,
                     std::uint64_t size);

// Whether a predicate's value keeps the node at `position`: a number
// selects the node whose position equals it, anything else by its truth.
bool predicate_value_keeps(const Value& value, std::uint64_t position);

}  // namespace vantrove::xpath
