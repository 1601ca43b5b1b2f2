/*
 * Turns a compiled expression into a value by walking its tree: evaluate takes a cached constant
 * or dispatches on the kind of expression, and paths, unions and filters come back to it for their
 * operands and predicates. A path goes from a start set through run_steps, where one step's output
 * is the next step's input; planned steps go to the fast evaluations, the others to apply_step.
 * The calls share one EvalContext, whose constants fill up as they are needed and, like the
 * planner's choices, are used only while use_plan is true.
 */
#include "xpath/eval/evaluator.hpp"

#include <cmath>
#include <utility>

#include "xpath/eval/axes.hpp"
#include "xpath/eval/fast_paths.hpp"
#include "xpath/functions/functions.hpp"

namespace vantrove::xpath {
namespace {

// An operator not named here ends up as mod, so the caller must take out the logical and
// comparison operators first.
double arithmetic(BinaryOp op, double left, double right) {
    switch (op) {
    case BinaryOp::Add: return left + right;
    case BinaryOp::Subtract: return left - right;
    case BinaryOp::Multiply: return left * right;
    case BinaryOp::Divide: return left / right;  // IEEE: 1 div 0 is Infinity
    default: return std::fmod(left, right);      // the sign of the dividend, as XPath's mod
    }
}

// A first predicate that is a number literal selects one position: a walk
// can stop after that many candidates.
std::uint64_t candidate_limit(const Step& step) {
    if (step.predicates.empty()) return UINT64_MAX;
    const Expr& first = step.predicates.front();
    if (first.kind != ExprKind::Number) return UINT64_MAX;
    const double n = first.number;
    // Zero means that no position can match: `[0]`, `[2.5]` and NaN (which fails n >= 1) end here,
    // while `[3]` gives 3. The upper bound keeps the cast below within the range of 64 bits.
    if (!(n >= 1) || n != std::floor(n) || n > 1e18) return 0;
    return static_cast<std::uint64_t>(n);
}

// Keeps the candidates (in axis order) that every predicate keeps in turn.
void filter_positionally(EvalContext& context, const Step& step, NodeSet& candidates) {
    for (std::size_t p = 0; p < step.predicates.size() && !candidates.empty(); ++p) {
        // Size is taken anew for each predicate, and positions restart at 1 among the survivors:
        // of five candidates, `[2][1]` keeps the second, which is then position 1 of 1.
        const std::uint64_t size = candidates.size();
        std::size_t kept = 0;
        for (std::size_t k = 0; k < candidates.size(); ++k)
            if (predicate_keeps(context, step, p, candidates[k], k + 1, size)) candidates[kept++] = candidates[k];
        candidates.resize(kept);
    }
}

NodeSet apply_step(EvalContext& context, const Step& step, const NodeSet& input) {
    const TestMatcher matcher = make_matcher(context, step);
    if (matcher.never || input.empty()) return {};
    if (!step.positional) {
        // No predicate looks at positions: the axis of the whole set at
        // once, then each predicate on each node.
        NodeSet out = axis_of_set(context, step.axis, input, matcher);
        for (std::size_t p = 0; p < step.predicates.size() && !out.empty(); ++p) {
            std::size_t kept = 0;
            // Compacting while iterating works because kept never gets ahead of the element being
            // read, and the resize waits until the loop is over.
            for (NodeIndex n : out)
                if (predicate_keeps(context, step, p, n, 1, 1)) out[kept++] = n;
            out.resize(kept);
        }
        return out;
    }
    // Positions count separately from each input node, so `a/b[1]` gives the first b of every a,
    // not one b overall.
    const std::uint64_t limit = candidate_limit(step);
    NodeSet out, candidates;
    std::vector<NodeIndex> scratch;
    for (NodeIndex from : input) {
        candidates.clear();
        if (limit == 0) break;
        // Stopping early leaves the size too small, but a limit exists only when the first
        // predicate is a number literal, which ignores size. With `[3]` the walk ends at the third
        // match, and the filter drops the first two.
        walk_axis(context, step.axis, from, scratch, [&](NodeIndex k) {
            if (matcher.passes(k)) candidates.push_back(k);
            return candidates.size() < limit;
        });
        filter_positionally(context, step, candidates);
        out.insert(out.end(), candidates.begin(), candidates.end());
    }
    // Walks from different input nodes can reach the same node or interleave, so the joined result
    // needs sorting and its duplicates removed.
    normalize(out, context.doc.node_count);
    return out;
}

NodeSet evaluate_path(EvalContext& context, const Expr& path, const Focus& focus) {
    NodeSet start;
    switch (path.start) {
    // An absolute path that is not top level starts at the document node even when top_root is an
    // element.
    case PathStart::Root: start.push_back(path.top_level ? context.top_root : document_node); break;
    case PathStart::Context: start.push_back(focus.node); break;
    case PathStart::Expression: start = evaluate_node_set(context, path.operands.front(), focus); break;
    }
    return run_steps(context, path.steps, 0, std::move(start));
}

NodeSet evaluate_union(EvalContext& context, const Expr& expr, const Focus& focus) {
    NodeSet all;
    if (context.use_plan && expr.shared_scan) {
        all = evaluate_shared_union(context, expr, focus);
    } else {
        for (const Expr& branch : expr.operands) {
            NodeSet part = evaluate_node_set(context, branch, focus);
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    // Both ways above append branch after branch, so a node found by two branches is in the list
    // twice until this call.
    normalize(all, context.doc.node_count);
    return all;
}

// Predicates here number the whole set, not the nodes reached from one parent: `(//a)[1]` keeps a
// single node, where `//a[1]` can keep one for each parent.
NodeSet evaluate_filter(EvalContext& context, const Expr& expr, const Focus& focus) {
    NodeSet nodes = evaluate_node_set(context, expr.operands.front(), focus);
    // Positions count in document order, as on the child axis.
    for (const Expr& predicate : expr.predicates) {
        const std::uint64_t size = nodes.size();
        std::size_t kept = 0;
        for (std::size_t k = 0; k < nodes.size(); ++k)
            if (predicate_value_keeps(evaluate(context, predicate, Focus{nodes[k], k + 1, size}), k + 1))
                nodes[kept++] = nodes[k];
        nodes.resize(kept);
    }
    return nodes;
}

// Skips the cache for this expression alone; its operands go through evaluate and can still come
// from it.
Value evaluate_uncached(EvalContext& context, const Expr& expr, const Focus& focus) {
    switch (expr.kind) {
    case ExprKind::Number: return expr.number;
    case ExprKind::String: return expr.text;
    case ExprKind::Call: return evaluate_call(context, expr, focus);
    case ExprKind::Negate: return -to_number(context.doc, evaluate(context, expr.operands[0], focus));
    case ExprKind::Union: return evaluate_union(context, expr, focus);
    case ExprKind::Path: return evaluate_path(context, expr, focus);
    case ExprKind::Filter: return evaluate_filter(context, expr, focus);
    case ExprKind::Binary: break;
    }
    const Expr& left = expr.operands[0];
    const Expr& right = expr.operands[1];
    switch (expr.op) {
    // The right side is not evaluated once the left one decides the result.
    case BinaryOp::Or: return to_boolean(evaluate(context, left, focus)) || to_boolean(evaluate(context, right, focus));
    case BinaryOp::And:
        return to_boolean(evaluate(context, left, focus)) && to_boolean(evaluate(context, right, focus));
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::Less:
    case BinaryOp::LessEqual:
    case BinaryOp::Greater:
    case BinaryOp::GreaterEqual:
        return compare_values(context.doc, evaluate(context, left, focus), evaluate(context, right, focus), expr.op);
    default:
        return arithmetic(expr.op, to_number(context.doc, evaluate(context, left, focus)),
                          to_number(context.doc, evaluate(context, right, focus)));
    }
}

}  // namespace

Value evaluate(EvalContext& context, const Expr& expr, const Focus& focus) {
    if (!expr.context_free || !context.use_plan) return evaluate_uncached(context, expr, focus);
    // The key is the address of the expression, so the tree must stay in place for as long as the
    // context is in use.
    if (const auto found = context.constants.find(&expr); found != context.constants.end()) return found->second;
    Value value = evaluate_uncached(context, expr, focus);
    context.constants.emplace(&expr, value);
    return value;
}

NodeSet evaluate_node_set(EvalContext& context, const Expr& expr, const Focus& focus) {
    Value value = evaluate(context, expr, focus);
    // Moves from a local copy, which leaves a set held in the constants intact.
    if (NodeSet* set = std::get_if<NodeSet>(&value)) return std::move(*set);
    return {};  // the parser lets only node-set expressions get here
}

NodeSet run_steps(EvalContext& context, const std::vector<Step>& steps, std::size_t first, NodeSet input) {
    NodeSet current = std::move(input);
    for (std::size_t k = first; k < steps.size() && !current.empty();) {
        // General steps must not go to run_planned_steps, which hands them back to run_steps: the
        // two would call each other without end.
        if (context.use_plan && steps[k].plan != StepPlan::General) {
            // A planned run replaces current and returns how many steps it covered, such as 2 for
            // a descendant scan or 3 when the following child step is fused into it.
            k += run_planned_steps(context, steps, k, current);
        } else {
            current = apply_step(context, steps[k], current);
            ++k;
        }
    }
    return current;
}

bool predicate_value_keeps(const Value& value, std::uint64_t position) {
    // The comparison is exact, so 2.5 or NaN keeps no node.
    if (const double* n = std::get_if<double>(&value)) return *n == static_cast<double>(position);
    return to_boolean(value);
}

bool predicate_keeps(EvalContext& context, const Step& step, std::size_t index, NodeIndex node, std::uint64_t position,
                     std::uint64_t size) {
    // The in-place list may be shorter than the predicates, hence the bounds check. This form
    // takes no position or size.
    if (context.use_plan && index < step.in_place.size() && step.in_place[index].kind != InPlaceKind::None)
        return in_place_keeps(context.doc, step.in_place[index], node);
    const Expr& predicate = step.predicates[index];
    if (context.use_plan && predicate.context_free) {
        // Read in place: a node-set computed once is not copied per node.
        auto found = context.constants.find(&predicate);
        // The evaluation may add nested constants and rehash the map, so found is replaced by the
        // iterator that emplace returns.
        if (found == context.constants.end())
            found = context.constants
                        .emplace(&predicate, evaluate_uncached(context, predicate, Focus{node, position, size}))
                        .first;
        // The value is cached, not the verdict: a constant 2 keeps position 2 and drops position
        // 3.
        return predicate_value_keeps(found->second, position);
    }
    return predicate_value_keeps(evaluate(context, predicate, Focus{node, position, size}), position);
}

}  // namespace vantrove::xpath
