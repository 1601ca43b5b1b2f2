// The compiled form of a query: one tree of expressions, location paths and
// steps, built once by the parser (parse/), annotated by the planner (plan/)
// and run by the evaluator (eval/). Nothing in it is text to compile again.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantrove::xpath {

enum class Axis : std::uint8_t {
    Child,
    Descendant,
    DescendantOrSelf,
    Parent,
    Self,
    Attribute,
    Ancestor,
    AncestorOrSelf,
    FollowingSibling,
    PrecedingSibling,
    Following,
    Preceding,
    Namespace,
};

// Reverse axes number their nodes from the context node outwards.
inline bool is_reverse(Axis axis) {
    return axis == Axis::Parent || axis == Axis::Ancestor || axis == Axis::AncestorOrSelf ||
           axis == Axis::PrecedingSibling || axis == Axis::Preceding;
}

enum class NodeTest : std::uint8_t {
    Name,                   // a name as written, prefix included
    PrefixWildcard,         // `p:*`: names that start with `p:`
    ExpandedName,           // a namespace URI (empty: none) and a local name
    NamespaceWildcard,      // `p:*` with `p` resolved: any name in a namespace URI
    Any,                    // `*`: every node of the axis' principal kind
    Node,                   // node()
    Text,                   // text(): text and CDATA nodes
    Comment,                // comment()
    ProcessingInstruction,  // processing-instruction() and with a target literal
};

enum class BinaryOp : std::uint8_t {
    Or,
    And,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulo,
};

enum class ValueType : std::uint8_t { NodeSet, String, Number, Boolean };

enum class Function : std::uint8_t {
    Last,
    Position,
    Count,
    Id,
    LocalName,
    NamespaceUri,
    Name,
    String,
    Concat,
    StartsWith,
    EndsWith,
    Contains,
    SubstringBefore,
    SubstringAfter,
    Substring,
    StringLength,
    NormalizeSpace,
    Translate,
    Boolean,
    Not,
    True,
    False,
    Lang,
    Number,
    Sum,
    Floor,
    Ceiling,
    Round,
    Abs,
};

enum class ExprKind : std::uint8_t {
    Number,  // `number`
    String,  // `text`
    Call,    // `function`, `operands` are the arguments
    Binary,  // `op`, two operands
    Negate,  // one operand
    Union,   // two or more operands, each of node-set type
    Path,    // `steps` from the document node (absolute), the context node,
             // or the node-set of `operands[0]` (a filter expression)
    Filter,  // `operands[0]` filtered by `predicates`
};

enum class PathStart : std::uint8_t { Context, Root, Expression };

// How the planner chose to run a step; General is always correct, the others
// give the same nodes faster for the shapes they accept.
enum class StepPlan : std::uint8_t {
    General,
    DescendantScan,  // as the descendant axis with position-free predicates: index-range scans
    // The two above mark a `descendant-or-self::node()` step that runs
    // together with the child step after it (and, for the second, a
    // parent step without predicates after that).
    DescendantParentScan,
    ChildParent,  // a child step and a parent step without predicates after it
};

// A predicate the planner can check on the bytes of one candidate in place.
enum class InPlaceKind : std::uint8_t { None, AttributeCompare, ChildCompare, AttributeExists };

struct Expr;

struct InPlacePredicate {
    InPlaceKind kind = InPlaceKind::None;
    std::string name;  // the attribute's or the child's name
    BinaryOp op = BinaryOp::Equal;
    bool subject_on_left = true;
    // The literal compared with: a number, or a string and its number.
    bool literal_is_number = false;
    double literal_number = 0;
    std::string literal_text;
};

struct Step {
    Axis axis = Axis::Child;
    NodeTest test = NodeTest::Node;
    std::string name;  // Name: the name; PrefixWildcard: "p:"; ExpandedName: the local name; PI: the target or empty
    std::string uri;   // ExpandedName, NamespaceWildcard: the namespace URI
    // Compiled with a namespace mapping: names follow the document's
    // declarations, which are themselves no attributes.
    bool resolves_namespaces = false;
    std::vector<Expr> predicates;
    // Planner's annotations.
    StepPlan plan = StepPlan::General;
    std::vector<InPlacePredicate> in_place;  // one per predicate when all have a form
    bool positional = false;                 // some predicate depends on position or size
};

struct Expr {
    ExprKind kind = ExprKind::Number;
    ValueType type = ValueType::Number;
    BinaryOp op = BinaryOp::Or;
    Function function = Function::True;
    PathStart start = PathStart::Context;
    double number = 0;
    std::string text;
    std::vector<Expr> operands;
    std::vector<Expr> predicates;  // Filter
    std::vector<Step> steps;       // Path
    std::uint32_t offset = 0;      // byte offset of its first token, for messages
    std::uint32_t height = 1;      // levels of the tree rooted here
    // Planner's annotations.
    bool top_level = false;      // a path of the query's own top level (not inside a predicate)
    bool context_free = false;   // the value does not depend on the context: computed once per call
    bool uses_position = false;  // reads position() or last() of its context
    bool shared_scan = false;    // Union: branches starting with a root descendant scan share it
    // Call of local-name() or namespace-uri() compiled with a namespace
    // mapping: they follow the document's declarations.
    bool resolves_namespaces = false;
};

// The prefixes a query may use in names and the namespace URIs they stand
// for. A query compiled with bindings (even none) is namespace-aware: `p:x`
// matches the nodes whose resolved namespace is p's URI, whatever prefix the
// document writes, and an unprefixed name matches nodes in no namespace
// only. The prefix `xml` is always bound to the XML namespace. A URI left
// empty stands for no namespace.
struct NamespaceBindings {
    std::vector<std::pair<std::string, std::string>> prefixes;
};

// Nesting limit of compilation and evaluation: deep enough for any real
// query, shallow enough that walking a tree stays far inside the stack.
inline constexpr std::uint32_t max_nesting_depth = 256;

// A query nested past the limit; reaches Python as ValueError.
class NestingError : public std::invalid_argument {
public:
    NestingError() : std::invalid_argument("XPath query is nested too deeply (limit: 256 levels)") {}
};

// A prefixed name in a namespace-aware query whose prefix the bindings do
// not hold; reaches Python as ValueError.
class UndefinedPrefixError : public std::invalid_argument {
public:
    UndefinedPrefixError(std::uint32_t column, const std::string& prefix)
        : std::invalid_argument("Undefined namespace prefix '" + prefix + "' at column " + std::to_string(column) +
                                ": the namespace mapping does not bind it") {}
};

// A query that is not an XPath 1.0 expression; reaches Python as ValueError.
class SyntaxError : public std::invalid_argument {
public:
    SyntaxError(std::uint32_t column, const std::string& what)
        : std::invalid_argument("XPath syntax error at column " + std::to_string(column) + ": " + what) {}
};

// A query whose value is not a node-set where one is needed.
class NotANodeSetError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace vantrove::xpath
