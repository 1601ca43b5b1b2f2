/*
 * Annotates a parsed tree in place with facts that can save work when it is evaluated; no node is
 * added or removed. plan_query marks the top-level paths, then Planner works from the leaves up,
 * because a node's flags are derived from those below it. In a path, the predicates of the steps
 * come first, as they decide whether a step is positional, and plan_steps then fuses neighbouring
 * steps. The shared scan of a union comes last, since it depends on the plans of the branches.
 */
#include "xpath/plan/planner.hpp"

#include "xpath/functions/function_table.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {
namespace {

bool is_literal(const Expr& e) { return e.kind == ExprKind::Number || e.kind == ExprKind::String; }

// Works by range, so BinaryOp must keep the comparisons together from Equal to GreaterEqual.
bool is_comparison(BinaryOp op) { return op >= BinaryOp::Equal && op <= BinaryOp::GreaterEqual; }

// A relative path of one step on `axis` with a name test and no predicates.
const Step* single_named_step(const Expr& e, Axis axis) {
    // Asks for NodeTest::Name, so names the parser resolved to ExpandedName do not qualify; an
    // unprefixed `@id` still does.
    if (e.kind != ExprKind::Path || e.start != PathStart::Context || e.steps.size() != 1) return nullptr;
    const Step& step = e.steps.front();
    if (step.axis != axis || step.test != NodeTest::Name || !step.predicates.empty()) return nullptr;
    return &step;
}

InPlacePredicate in_place_form(const Expr& predicate) {
    InPlacePredicate form;
    if (const Step* step = single_named_step(predicate, Axis::Attribute)) {
        form.kind = InPlaceKind::AttributeExists;
        form.name = step->name;
        return form;
    }
    if (predicate.kind != ExprKind::Binary || !is_comparison(predicate.op)) return form;
    const Expr& left = predicate.operands[0];
    const Expr& right = predicate.operands[1];
    // With literals on both sides, as in `1 = 2`, the left one becomes the subject, is no path,
    // and no form results.
    const bool subject_on_left = is_literal(right);
    if (!subject_on_left && !is_literal(left)) return form;
    const Expr& subject = subject_on_left ? left : right;
    const Expr& literal = subject_on_left ? right : left;
    if (const Step* step = single_named_step(subject, Axis::Attribute)) {
        form.kind = InPlaceKind::AttributeCompare;
        form.name = step->name;
    } else if (const Step* child = single_named_step(subject, Axis::Child)) {
        form.kind = InPlaceKind::ChildCompare;
        form.name = child->name;
    } else {
        return form;
    }
    form.op = predicate.op;
    // The operator is not mirrored: `3 < @n` keeps Less with this flag false, so a comparison
    // needs both.
    form.subject_on_left = subject_on_left;
    form.literal_is_number = literal.kind == ExprKind::Number;
    form.literal_text = literal.text;
    // A string literal is converted once, here: for `@n < '12'` the form holds the text 12 and the
    // number 12.
    form.literal_number = form.literal_is_number ? literal.number : string_to_number(literal.text);
    return form;
}

bool is_any_descendant_or_self(const Step& step) {
    return step.axis == Axis::DescendantOrSelf && step.test == NodeTest::Node && step.predicates.empty();
}

bool is_plain_parent(const Step& step) { return step.axis == Axis::Parent && step.predicates.empty(); }

void plan_steps(std::vector<Step>& steps) {
    for (std::size_t k = 0; k < steps.size(); ++k) {
        Step& step = steps[k];
        // `//a` can be one scan if `a` is not positional. `//a[1]` means the first `a` of each
        // parent, so there the children must be counted parent by parent.
        if (is_any_descendant_or_self(step) && k + 1 < steps.size() && steps[k + 1].axis == Axis::Child &&
            !steps[k + 1].positional) {
            const bool parent_after = k + 2 < steps.size() && is_plain_parent(steps[k + 2]);
            step.plan = parent_after ? StepPlan::DescendantParentScan : StepPlan::DescendantScan;
            // Skips the steps this plan covers. In `//a/../b` these are steps 0 to 2: k becomes 2,
            // and the loop goes on at 3 with `b`.
            k += parent_after ? 2 : 1;
        } else if (step.axis == Axis::Child && !step.positional && k + 1 < steps.size() &&
                   is_plain_parent(steps[k + 1])) {
            step.plan = StepPlan::ChildParent;
            k += 1;
        }
    }
}

class Planner {
public:
    // Fills in the annotations of `e` and everything below it.
    void plan(Expr& e) {
        for (Expr& operand : e.operands) plan(operand);
        for (Expr& predicate : e.predicates) plan(predicate);
        for (Step& step : e.steps) plan_step(step);
        if (e.kind == ExprKind::Path) plan_steps(e.steps);
        e.uses_position = uses_position(e);
        e.context_free = context_free(e);
        if (e.kind == ExprKind::Union) {
            int sharing = 0;
            // `//a | //b` counts 2 and shares; `//a | b` counts 1. A branch such as `//a/..` has
            // another plan and does not count.
            for (const Expr& branch : e.operands)
                sharing += branch.kind == ExprKind::Path && branch.start == PathStart::Root &&
                           branch.steps.size() >= 2 && branch.steps[0].plan == StepPlan::DescendantScan;
            e.shared_scan = sharing >= 2;
        }
    }

private:
    void plan_step(Step& step) {
        for (Expr& predicate : step.predicates) {
            plan(predicate);
            // A number predicate selects by position; position() and
            // last() read it directly.
            if (predicate.type == ValueType::Number || predicate.uses_position) step.positional = true;
            // One form per predicate in the same order, None included, so indexes match. Forms are
            // appended, so a tree is to be planned once.
            step.in_place.push_back(in_place_form(predicate));
        }
        bool any_form = false;
        for (const InPlacePredicate& form : step.in_place) any_form = any_form || form.kind != InPlaceKind::None;
        if (!any_form) step.in_place.clear();
    }

    // Reads the position or size of its own focus (not of a predicate's).
    static bool uses_position(const Expr& e) {
        if (e.kind == ExprKind::Call && (e.function == Function::Position || e.function == Function::Last)) return true;
        for (const Expr& operand : e.operands)
            if (operand.uses_position) return true;
        return false;
    }

    // Tells whether the value stays the same from one context node to the next. Literals answer
    // false yet do not spoil their parent: `count(//a) > 3` is context-free.
    static bool context_free(const Expr& e) {
        switch (e.kind) {
        case ExprKind::Number:
        case ExprKind::String: return false;  // nothing to save
        case ExprKind::Path:
            if (e.start == PathStart::Root) return true;
            if (e.start == PathStart::Context) return false;
            break;
        case ExprKind::Call: {
            const FunctionInfo& info = function_info(e.function);
            if (e.function == Function::Position || e.function == Function::Last || e.function == Function::Lang)
                return false;
            if (info.reads_context && e.operands.empty()) return false;
            break;
        }
        default: break;
        }
        bool any_dependent = false;
        for (const Expr& operand : e.operands)
            any_dependent = any_dependent || !(operand.context_free || is_literal(operand));
        return !any_dependent && !(e.kind == ExprKind::Call && e.operands.empty());
    }
};

// Paths of the query's own top level: the query itself, union branches,
// filtered and continued expressions, not paths inside predicates or
// function arguments.
void mark_top_level(Expr& e) {
    switch (e.kind) {
    case ExprKind::Path:
        e.top_level = true;
        // The parser puts the expression before the slash in the first operand.
        if (e.start == PathStart::Expression) mark_top_level(e.operands.front());
        break;
    case ExprKind::Union:
        for (Expr& branch : e.operands) mark_top_level(branch);
        break;
    case ExprKind::Filter: mark_top_level(e.operands.front()); break;
    default: break;
    }
}

}  // namespace

void plan_query(Expr& root) {
    mark_top_level(root);
    Planner().plan(root);
}

}  // namespace vantrove::xpath
