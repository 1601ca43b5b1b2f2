#include "xpath/query.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "xpath/location_path.hpp"
#include "xpath/step_eval.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {
namespace {

constexpr NodeIndex document_node = 1;

// Splits at bars outside quotes and square brackets. Parentheses are not
// tracked, and the bracket depth is an unsigned 32-bit counter: a stray "]"
// wraps it, after which no bar splits.
std::vector<std::string_view> split_union(std::string_view query) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    std::uint32_t depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '|' && depth == 0) {
            parts.push_back(query.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(query.substr(start));
    return parts;
}

bool is_any_descendant_or_self(const XPathStep& step) {
    return step.axis == XPathAxis::DescendantOrSelf && step.test == XPathNodeTest::AnyNodeTest &&
           step.predicates.empty();
}

bool is_plain_parent(const XPathStep& step) { return step.axis == XPathAxis::Parent && step.predicates.empty(); }

// Whether the steps start with `//` and a child step, which run fused.
bool starts_with_descendant_children(const std::vector<XPathStep>& steps) {
    return steps.size() >= 2 && is_any_descendant_or_self(steps[0]) && steps[1].axis == XPathAxis::Child;
}

bool parent_follows(const std::vector<XPathStep>& steps, std::size_t k) {
    return k < steps.size() && is_plain_parent(steps[k]);
}

// The steps from `first` on, applied to `start` (the set the steps before
// gave), stopping at the first empty set. `//` followed by a child step, and
// a child step followed by `..`, run fused (same nodes, same order, less
// work).
NodeSet run_steps_from(XPathEvalContext& context, std::span<const NodeIndex> start,
                       const std::vector<XPathStep>& steps, std::size_t first) {
    NodeSet current;
    std::span<const NodeIndex> input = start;
    for (std::size_t k = first; k < steps.size(); input = current) {
        if (k > first && current.empty()) break;
        const bool child_next = k + 1 < steps.size() && steps[k + 1].axis == XPathAxis::Child;
        if (is_any_descendant_or_self(steps[k]) && child_next) {
            const bool parent_after = parent_follows(steps, k + 2);
            current = evaluate_descendant_children(context, input, steps[k + 1], parent_after ? &steps[k + 2] : nullptr);
            k += parent_after ? 3 : 2;
        } else if (steps[k].axis == XPathAxis::Child && parent_follows(steps, k + 1)) {
            current = evaluate_child_parents(context, input, steps[k], steps[k + 1]);
            k += 2;
        } else {
            current = evaluate_step(context, input, steps[k]);
            k += 1;
        }
    }
    return current;
}

// The steps one after another from `start`. No steps: the starting set itself.
NodeSet run_steps(XPathEvalContext& context, std::span<const NodeIndex> start,
                  const std::vector<XPathStep>& steps) {
    if (steps.empty()) return NodeSet(start.begin(), start.end());
    return run_steps_from(context, start, steps, 0);
}

// The alternatives of a union that start at the document node with `//` and
// a child step share one pass over the table for those two steps; the rest
// of each runs on its own.
void run_shared_alternatives(XPathEvalContext& context, const std::vector<const XPathLocationPath*>& paths,
                             NodeSet& all) {
    std::vector<FusedChildStep> fused;
    for (const XPathLocationPath* path : paths)
        fused.push_back({&path->steps[1], parent_follows(path->steps, 2) ? &path->steps[2] : nullptr});
    std::vector<NodeSet> starts = evaluate_document_children(context, fused);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::size_t next = fused[k].parent_step != nullptr ? 3 : 2;
        const NodeSet part = starts[k].empty() || next == paths[k]->steps.size()
                                 ? std::move(starts[k])
                                 : run_steps_from(context, starts[k], paths[k]->steps, next);
        all.insert(all.end(), part.begin(), part.end());
    }
}
}  // namespace

const XPathCompiledQuery& compiled_query(XPathEvalContext& context, std::string_view query) {
    if (auto found = context.queries.find(query); found != context.queries.end())
        return found->second;
    XPathCompiledQuery compiled;
    const std::vector<std::string_view> parts = split_union(query);
    if (parts.size() == 1) {
        compiled.path = compile_location_path(query);
    } else {
        compiled.is_union = true;
        for (std::string_view part : parts)
            if (std::string_view trimmed = trim_xml_space(part); !trimmed.empty())
                compiled.alternatives.emplace_back(trimmed);
    }
    return context.queries.emplace(std::string(query), std::move(compiled)).first->second;
}

NodeSet evaluate_query(XPathEvalContext& context, std::span<const NodeIndex> nodes,
                       std::string_view query) {
    // Entries are never removed during a call, so the reference survives the
    // insertions made while the alternatives and predicates run.
    const XPathCompiledQuery& compiled = compiled_query(context, query);
    if (!compiled.is_union) {
        const NodeIndex document[] = {document_node};
        return run_steps(context, compiled.path.absolute ? std::span<const NodeIndex>(document) : nodes,
                         compiled.path.steps);
    }
    // Sort and unique: the same set as adding each node unless present and
    // sorting afterwards, without the quadratic search. The order in which
    // the alternatives run therefore does not show.
    NodeSet all;
    std::vector<const XPathLocationPath*> shared;
    for (const std::string& alternative : compiled.alternatives) {
        const XPathCompiledQuery& part = compiled_query(context, alternative);
        if (!part.is_union && part.path.absolute && starts_with_descendant_children(part.path.steps))
            shared.push_back(&part.path);
    }
    if (shared.size() < 2) shared.clear();
    for (const std::string& alternative : compiled.alternatives) {
        const XPathCompiledQuery& part = compiled_query(context, alternative);
        if (!shared.empty() && std::find(shared.begin(), shared.end(), &part.path) != shared.end()) continue;
        const NodeSet nodes_found = evaluate_query(context, nodes, alternative);
        all.insert(all.end(), nodes_found.begin(), nodes_found.end());
    }
    if (!shared.empty()) run_shared_alternatives(context, shared, all);
    sort_document_order(all);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

NodeSet evaluate_query(const ParsedDocument& doc, const NodeSet& nodes, std::string_view query) {
    if (doc.node_count < 2) return {};
    XPathEvalContext context(doc);
    return evaluate_query(context, nodes, query);
}

XPathValue evaluate_path_expr(XPathEvalContext& context, const XPathPredExpr& expr,
                              NodeIndex node) {
    XPathNestingLevel level(context.depth);
    const NodeIndex start[] = {node};
    return evaluate_query(context, start, expr.path);
}

NodeSet document_xpath(const ParsedDocument& doc, std::string_view query) {
    return evaluate_query(doc, NodeSet{doc.root}, query);
}

std::string document_xpath_string(const ParsedDocument& doc, std::string_view query) {
    const NodeSet result = document_xpath(doc, query);
    if (result.empty()) return std::string();
    return node_string(doc, result.front());
}

NodeSet element_xpath(const ParsedDocument& doc, NodeIndex element, std::string_view query) {
    if (element >= doc.node_count) return {};
    XPathEvalContext context(doc);
    const XPathLocationPath path = compile_location_path(query);
    const NodeIndex start[] = {element};
    return run_steps(context, start, path.steps);
}

}  // namespace vantrove::xpath
