/*
 * Turns the tokens of a query into an expression tree by recursive descent. The constructor of
 * Parser tokenizes the whole text; run then goes down from `or` through the tighter operators to
 * paths, steps and primaries, while predicates and arguments re-enter at parse_expr. The parse
 * methods share one cursor, pos_, and leave it on the first token they did not use. Types are set
 * as nodes are built, so wrong operands are refused while parsing. Two limits hold: depth_ bounds
 * the recursion, and seal bounds the height of the tree.
 */
#include "xpath/parse/parser.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/namespace_table.hpp"
#include "xpath/functions/function_table.hpp"
#include "xpath/parse/lexer.hpp"

namespace vantrove::xpath {
namespace {

struct AxisName {
    std::string_view name;
    Axis axis;
};

constexpr std::array<AxisName, 13> axis_names = {{
    {"child", Axis::Child},
    {"descendant", Axis::Descendant},
    {"descendant-or-self", Axis::DescendantOrSelf},
    {"parent", Axis::Parent},
    {"self", Axis::Self},
    {"attribute", Axis::Attribute},
    {"ancestor", Axis::Ancestor},
    {"ancestor-or-self", Axis::AncestorOrSelf},
    {"following-sibling", Axis::FollowingSibling},
    {"preceding-sibling", Axis::PrecedingSibling},
    {"following", Axis::Following},
    {"preceding", Axis::Preceding},
    {"namespace", Axis::Namespace},
}};

// Node types are written like calls and arrive as FunctionName tokens; this table tells `text()`
// from `count()`.
struct NodeTypeName {
    std::string_view name;
    NodeTest test;
};

constexpr std::array<NodeTypeName, 4> node_type_names = {{
    {"node", NodeTest::Node},
    {"text", NodeTest::Text},
    {"comment", NodeTest::Comment},
    {"processing-instruction", NodeTest::ProcessingInstruction},
}};

// Null means the name is no node type. The pointer leads into the constant table, so it stays
// valid.
const NodeTypeName* find_node_type(std::string_view name) {
    for (const NodeTypeName& row : node_type_names)
        if (row.name == name) return &row;
    return nullptr;
}

// Pairs a token with its operator. Rows of one array share a precedence level and group from the
// left, so `a = b != c` reads as `(a = b) != c`.
struct BinaryToken {
    TokenKind token;
    BinaryOp op;
};

// Binary operators by precedence level, lowest first.
constexpr std::array<BinaryToken, 1> or_level = {{{TokenKind::Or, BinaryOp::Or}}};
constexpr std::array<BinaryToken, 1> and_level = {{{TokenKind::And, BinaryOp::And}}};
constexpr std::array<BinaryToken, 2> equality_level = {
    {{TokenKind::Equal, BinaryOp::Equal}, {TokenKind::NotEqual, BinaryOp::NotEqual}}};
constexpr std::array<BinaryToken, 4> relational_level = {{{TokenKind::Less, BinaryOp::Less},
                                                          {TokenKind::LessEqual, BinaryOp::LessEqual},
                                                          {TokenKind::Greater, BinaryOp::Greater},
                                                          {TokenKind::GreaterEqual, BinaryOp::GreaterEqual}}};
constexpr std::array<BinaryToken, 2> additive_level = {
    {{TokenKind::Plus, BinaryOp::Add}, {TokenKind::Minus, BinaryOp::Subtract}}};
constexpr std::array<BinaryToken, 3> multiplicative_level = {{{TokenKind::Multiply, BinaryOp::Multiply},
                                                              {TokenKind::Div, BinaryOp::Divide},
                                                              {TokenKind::Mod, BinaryOp::Modulo}}};

// Relies on the order of BinaryOp: arithmetic operators from Add onwards, logical and comparison
// ones before it. An operator in the wrong half would get the wrong type, and the planner takes a
// predicate of type Number as a position.
ValueType result_type(BinaryOp op) { return op >= BinaryOp::Add ? ValueType::Number : ValueType::Boolean; }

// Reads the heights stored one level down, so children must be finished before their parent. A
// node whose tallest child has height 3 gets 4; one without children gets 1.
std::uint32_t height_of(const Expr& expr) {
    std::uint32_t tallest = 0;
    for (const Expr& e : expr.operands) tallest = std::max(tallest, e.height);
    for (const Expr& e : expr.predicates) tallest = std::max(tallest, e.height);
    for (const Step& step : expr.steps)
        for (const Expr& e : step.predicates) tallest = std::max(tallest, e.height);
    return tallest + 1;
}

// Sets the height of a new node; a tree taller than the limit is refused so
// that walking and freeing it stay shallow.
void seal(Expr& expr) {
    // Children must all be in place by now, since one added later would not be counted. This also
    // catches long flat chains: `1+1+1` needs no deep recursion, but each `+` puts the tree so far
    // under a new node.
    expr.height = height_of(expr);
    if (expr.height > max_nesting_depth) throw NestingError();
}

class Parser {
public:
    Parser(std::string_view query, const NamespaceBindings* namespaces)
        : query_(query), tokens_(tokenize(query)), namespaces_(namespaces) {}

    // parse_expr stops at the first token it cannot use: for `a)` it returns the path `a`, and the
    // check for End then refuses the `)`.
    Expr run() {
        Expr expr = parse_expr();
        if (peek().kind != TokenKind::End) fail_at(peek(), "unexpected " + describe(peek()));
        return expr;
    }

private:
    // One level of recursion of the parser.
    class Level {
    public:
        // The test comes before the increment: if the constructor throws, the destructor does not
        // run, so depth_ must still be unchanged.
        explicit Level(std::uint32_t& depth) : depth_(depth) {
            if (depth_ >= max_nesting_depth) throw NestingError();
            ++depth_;
        }
        // Runs on return and on exceptions alike, so the count matches the levels still open.
        ~Level() { --depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        std::uint32_t& depth_;
    };

    // Looking beyond the end yields the last token. The list must not be empty, or size() - 1
    // would wrap around.
    const Token& peek(std::size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
    // Returns the current token and moves on, but stays put on the last one. The reference remains
    // valid after the move because tokens_ is not changed once built; callers such as parse_step
    // rely on that.
    const Token& next() {
        const Token& token = tokens_[pos_];
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return token;
    }
    bool accept(TokenKind kind) {
        if (peek().kind != kind) return false;
        next();
        return true;
    }
    std::uint32_t column(const Token& token) const { return column_of(query_, token.offset); }

    [[noreturn]] void fail_at(const Token& token, const std::string& what) const {
        throw SyntaxError(column(token), what);
    }
    void expect(TokenKind kind, const char* shown) {
        if (!accept(kind)) fail_at(peek(), std::string("expected '") + shown + "'");
    }

    // Parentheses, predicates and arguments all come back through here, so taking a Level counts
    // nesting such as `((((1))))`, which adds no nodes and which seal would not notice.
    Expr parse_expr() {
        Level level(depth_);
        return parse_binary(or_level, [this] { return parse_binary(and_level, [this] { return parse_equality(); }); });
    }

    // The innermost call binds tightest: `1 + 2 * 3 = 7` takes `2 * 3` first, adds it to 1, then
    // compares.
    Expr parse_equality() {
        return parse_binary(equality_level, [this] {
            return parse_binary(relational_level, [this] {
                return parse_binary(additive_level, [this] {
                    return parse_binary(multiplicative_level, [this] { return parse_unary(); });
                });
            });
        });
    }

    // Left-associative chains of one precedence level.
    template <std::size_t N, class Operand>
    Expr parse_binary(const std::array<BinaryToken, N>& level, Operand operand) {
        // For `8 - 3 - 2` the first turn makes `8 - 3` the new left and the second subtracts 2
        // from it, giving 3 rather than 7. A token of another level ends the loop and is left for
        // the caller.
        Expr left = operand();
        for (;;) {
            const Token& token = peek();
            const auto found = std::find_if(level.begin(), level.end(),
                                            [&](const BinaryToken& row) { return row.token == token.kind; });
            if (found == level.end()) return left;
            next();
            Expr combined;
            combined.kind = ExprKind::Binary;
            combined.op = found->op;
            combined.type = result_type(found->op);
            combined.offset = left.offset;
            combined.operands.push_back(std::move(left));
            combined.operands.push_back(operand());
            seal(combined);
            left = std::move(combined);
        }
    }

    Expr parse_unary() {
        if (peek().kind != TokenKind::Minus) return parse_union();
        // A run of minus signs recurses without passing parse_expr, so it needs a Level of its
        // own. The sign covers a union but not a product: `-a | b` negates `a | b`, while `-2 * 3`
        // is `(-2) * 3`.
        Level level(depth_);
        const Token& minus = next();
        Expr negate;
        negate.kind = ExprKind::Negate;
        negate.type = ValueType::Number;
        negate.offset = minus.offset;
        negate.operands.push_back(parse_unary());
        seal(negate);
        return negate;
    }

    Expr parse_union() {
        Expr first = parse_path();
        if (peek().kind != TokenKind::Bar) return first;
        // All branches go into one node: `a | b | c` has three operands, and more branches do not
        // make the tree taller.
        Expr united;
        united.kind = ExprKind::Union;
        united.type = ValueType::NodeSet;
        united.offset = first.offset;
        require_node_set(first, "'|' joins node-sets only");
        united.operands.push_back(std::move(first));
        while (peek().kind == TokenKind::Bar) {
            next();
            Expr branch = parse_path();
            require_node_set(branch, "'|' joins node-sets only");
            united.operands.push_back(std::move(branch));
        }
        seal(united);
        return united;
    }

    void require_node_set(const Expr& expr, const char* what) const {
        if (expr.type != ValueType::NodeSet) throw SyntaxError(column_of(query_, expr.offset), what);
    }

    // Tells a path from a primary expression by one token: `text()` starts a step, `count(a)` does
    // not.
    bool starts_step(const Token& token) const {
        switch (token.kind) {
        case TokenKind::Name:
        case TokenKind::Star:
        case TokenKind::At:
        case TokenKind::Dot:
        case TokenKind::DotDot:
        case TokenKind::AxisName: return true;
        case TokenKind::FunctionName: return find_node_type(token.text) != nullptr;
        default: return false;
        }
    }

    Expr parse_path() {
        const Token& first = peek();
        Expr path;
        path.kind = ExprKind::Path;
        path.type = ValueType::NodeSet;
        path.offset = first.offset;
        if (first.kind == TokenKind::Slash) {
            next();
            path.start = PathStart::Root;
            // `/` alone is a complete path, so steps are read only if the next token can start
            // one. After `//` a step is required.
            if (starts_step(peek())) parse_relative(path);
        } else if (first.kind == TokenKind::DoubleSlash) {
            next();
            path.start = PathStart::Root;
            // `//a` is stored as two steps, `descendant-or-self::node()` and the one for `a`; the
            // planner looks for that pair.
            path.steps.push_back(any_descendant_or_self());
            parse_relative(path);
        } else if (starts_step(first)) {
            path.start = PathStart::Context;
            parse_relative(path);
        } else {
            // A primary expression becomes the start of a path when a slash follows, as in
            // `(a)/b`, and then sits in operands[0]. Otherwise it is returned as it is.
            Expr filter = parse_filter();
            if (peek().kind != TokenKind::Slash && peek().kind != TokenKind::DoubleSlash) return filter;
            require_node_set(filter, "'/' needs a node-set on its left");
            path.start = PathStart::Expression;
            path.operands.push_back(std::move(filter));
            if (next().kind == TokenKind::DoubleSlash) path.steps.push_back(any_descendant_or_self());
            parse_relative(path);
        }
        seal(path);
        return path;
    }

    Step any_descendant_or_self() const {
        Step step;
        step.axis = Axis::DescendantOrSelf;
        step.test = NodeTest::Node;
        step.resolves_namespaces = namespaces_ != nullptr;
        return step;
    }

    // Steps separated by `/` or `//`; at least one.
    void parse_relative(Expr& path) {
        path.steps.push_back(parse_step());
        for (;;) {
            if (accept(TokenKind::Slash)) {
                path.steps.push_back(parse_step());
            } else if (accept(TokenKind::DoubleSlash)) {
                path.steps.push_back(any_descendant_or_self());
                path.steps.push_back(parse_step());
            } else {
                return;
            }
        }
    }

    // The axis has to be settled before the node test is read, because resolve_name_test treats
    // attributes differently. With neither `@` nor an axis name, the step keeps the axis it was
    // created with.
    Step parse_step() {
        Step step;
        step.resolves_namespaces = namespaces_ != nullptr;
        const Token& token = peek();
        if (token.kind == TokenKind::Dot || token.kind == TokenKind::DotDot) {
            next();
            step.axis = token.kind == TokenKind::Dot ? Axis::Self : Axis::Parent;
            step.test = NodeTest::Node;
            // The grammar allows no predicate after the short forms, so `.[1]` is refused here
            // with a hint instead of later as a stray bracket.
            if (peek().kind == TokenKind::LeftBracket)
                fail_at(peek(),
                        "a predicate cannot follow '.' or '..' (write self::node()[...] or parent::node()[...])");
            return step;
        }
        if (token.kind == TokenKind::At) {
            next();
            step.axis = Axis::Attribute;
        } else if (token.kind == TokenKind::AxisName) {
            const auto found = std::find_if(axis_names.begin(), axis_names.end(),
                                            [&](const AxisName& row) { return row.name == token.text; });
            if (found == axis_names.end()) fail_at(token, "unknown axis '" + std::string(token.text) + "'");
            step.axis = found->axis;
            next();
            expect(TokenKind::ColonColon, "::");
        }
        parse_node_test(step);
        while (peek().kind == TokenKind::LeftBracket) step.predicates.push_back(parse_predicate());
        return step;
    }

    void parse_node_test(Step& step) {
        const Token& token = peek();
        if (token.kind == TokenKind::Star) {
            next();
            step.test = NodeTest::Any;
            return;
        }
        if (token.kind == TokenKind::Name) {
            next();
            if (namespaces_ != nullptr) {
                resolve_name_test(step, token);
                return;
            }
            // Without bindings the prefix stays as written: `svg:*` is stored as `svg:`, the star
            // dropped and the colon kept, while `svg:rect` is stored whole.
            if (token.text.size() >= 2 && token.text.substr(token.text.size() - 2) == ":*") {
                step.test = NodeTest::PrefixWildcard;
                step.name = std::string(token.text.substr(0, token.text.size() - 1));
            } else {
                step.test = NodeTest::Name;
                step.name = std::string(token.text);
            }
            return;
        }
        if (token.kind == TokenKind::FunctionName) {
            const NodeTypeName* type = find_node_type(token.text);
            if (type == nullptr)
                fail_at(token, "expected a node test, found function '" + std::string(token.text) + "()'");
            next();
            expect(TokenKind::LeftParen, "(");
            step.test = type->test;
            // A quoted name is taken for this type alone; `text('x')` fails at the literal, where
            // `)` is expected.
            if (type->test == NodeTest::ProcessingInstruction && peek().kind == TokenKind::Literal)
                step.name = std::string(next().text);
            expect(TokenKind::RightParen, ")");
            return;
        }
        fail_at(token, "expected a node test, found " + describe(token));
    }

    // A name test of a namespace-aware query: `p:local` and `p:*` name p's
    // URI; an unprefixed name names no namespace.
    void resolve_name_test(Step& step, const Token& token) const {
        // In `svg:rect` the colon is at 3, so the prefix is `svg` and the local name `rect`. Needs
        // namespaces_ to be set, as namespace_of reads through it.
        const std::string_view text = token.text;
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            // Unprefixed attributes are in no namespace, so on the attribute
            // axis the name as written decides (which keeps the planner's
            // in-place forms); `xmlns` there would name declarations.
            if (step.axis == Axis::Attribute && text != "xmlns") {
                step.test = NodeTest::Name;
            } else {
                step.test = NodeTest::ExpandedName;
            }
            step.name = std::string(text);
            return;
        }
        step.uri = namespace_of(text.substr(0, colon), token);
        const std::string_view local = text.substr(colon + 1);
        if (local == "*") {
            step.test = NodeTest::NamespaceWildcard;
        } else {
            step.test = NodeTest::ExpandedName;
            step.name = std::string(local);
        }
    }

    std::string namespace_of(std::string_view prefix, const Token& token) const {
        // `xml` is answered before the bindings are searched, so a binding of that prefix has no
        // effect. If another prefix is listed twice, the first entry wins.
        if (prefix == "xml") return std::string(xml_namespace_uri);
        for (const auto& [bound, uri] : namespaces_->prefixes)
            if (bound == prefix) return uri;
        throw UndefinedPrefixError(column(token), std::string(prefix));
    }

    Expr parse_predicate() {
        expect(TokenKind::LeftBracket, "[");
        if (peek().kind == TokenKind::RightBracket) fail_at(peek(), "expected an expression inside '[]'");
        Expr predicate = parse_expr();
        expect(TokenKind::RightBracket, "]");
        return predicate;
    }

    // Predicates here filter the set as a whole: `(//a)[1]` picks one node, while `//a[1]`, read
    // by parse_step, picks the first `a` under each parent. Several in a row share one Filter
    // node, in the order written.
    Expr parse_filter() {
        Expr primary = parse_primary();
        if (peek().kind != TokenKind::LeftBracket) return primary;
        require_node_set(primary, "a predicate needs a node-set to filter");
        Expr filter;
        filter.kind = ExprKind::Filter;
        filter.type = ValueType::NodeSet;
        filter.offset = primary.offset;
        filter.operands.push_back(std::move(primary));
        while (peek().kind == TokenKind::LeftBracket) filter.predicates.push_back(parse_predicate());
        seal(filter);
        return filter;
    }

    Expr parse_primary() {
        const Token& token = peek();
        Expr expr;
        expr.offset = token.offset;
        switch (token.kind) {
        // Parentheses leave no node behind: the inner tree is returned with its own offset, so
        // later errors point inside them.
        case TokenKind::LeftParen: {
            next();
            Expr inner = parse_expr();
            expect(TokenKind::RightParen, ")");
            return inner;
        }
        case TokenKind::Literal:
            next();
            expr.kind = ExprKind::String;
            expr.type = ValueType::String;
            expr.text = std::string(token.text);
            return expr;
        case TokenKind::Number:
            next();
            expr.kind = ExprKind::Number;
            expr.type = ValueType::Number;
            expr.number = token.number;
            return expr;
        case TokenKind::FunctionName: return parse_call();
        case TokenKind::Variable:
            fail_at(token, "unknown variable $" + std::string(token.text) + " (variables are not supported)");
        case TokenKind::End: fail_at(token, "expected an expression, found end of query");
        default: fail_at(token, "expected an expression, found " + describe(token));
        }
    }

    Expr parse_call() {
        const Token& name = next();
        const FunctionInfo* info = find_function(name.text);
        if (info == nullptr) fail_at(name, "unknown function '" + std::string(name.text) + "()'");
        Expr call;
        call.kind = ExprKind::Call;
        call.function = info->function;
        call.type = info->result;
        call.offset = name.offset;
        call.resolves_namespaces = namespaces_ != nullptr;
        expect(TokenKind::LeftParen, "(");
        if (peek().kind != TokenKind::RightParen) {
            call.operands.push_back(parse_expr());
            while (accept(TokenKind::Comma)) call.operands.push_back(parse_expr());
        }
        expect(TokenKind::RightParen, ")");
        const std::size_t count = call.operands.size();
        // Checked after the closing parenthesis, so an error inside an argument is reported before
        // a wrong count. any_count means there is no upper limit.
        if (count < info->min_args || (info->max_args != any_count && count > info->max_args))
            fail_at(name, arity_message(*info));
        if (info->node_set_args)
            for (const Expr& argument : call.operands)
                if (argument.type != ValueType::NodeSet)
                    throw SyntaxError(column_of(query_, argument.offset),
                                      "function '" + std::string(info->name) + "()' takes a node-set");
        seal(call);
        return call;
    }

    // Gives `1 argument` for 1 and 1, `2 to 3 arguments` for 2 and 3. any_count is tested first,
    // or it would be printed as a number.
    static std::string arity_message(const FunctionInfo& info) {
        std::string text = "function '" + std::string(info.name) + "()' takes ";
        if (info.max_args == any_count) return text + std::to_string(info.min_args) + " or more arguments";
        if (info.min_args == info.max_args)
            return text + std::to_string(info.min_args) + (info.min_args == 1 ? " argument" : " arguments");
        return text + std::to_string(info.min_args) + " to " + std::to_string(info.max_args) + " arguments";
    }

    // A view, so the query text must outlive the parser. Names and literals are turned into
    // strings on their way into the tree.
    std::string_view query_;
    std::vector<Token> tokens_;
    // Index of the current token; next keeps it below tokens_.size().
    std::size_t pos_ = 0;
    // Number of Level objects now alive.
    std::uint32_t depth_ = 0;
    // Not owned. Null means that prefixes are kept as written instead of being resolved.
    const NamespaceBindings* namespaces_;
};

}  // namespace

// Errors from the lexer come out of the constructor, before any parsing starts.
Expr parse_query(std::string_view query, const NamespaceBindings* namespaces) {
    return Parser(query, namespaces).run();
}

}  // namespace vantrove::xpath
