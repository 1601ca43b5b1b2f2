// Location path compiler: one forward pass, step by step. At the first thing
// that cannot start a step it stops and keeps the steps compiled so far; text
// after a complete step that is not "/" or "//" is ignored.
#include "xpath/location_path.hpp"

#include <array>
#include <utility>

namespace vantrove::xpath {
namespace {

// "." is a name character in paths ("x.y-z" is one name), unlike in
// predicate expressions.
constexpr std::array<bool, 256> step_name_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (unsigned char c : {'-', '.', '_', ':'}) table[c] = true;
    return table;
}();

constexpr std::array<std::pair<std::string_view, XPathAxis>, 10> axis_names = {{
    {"child", XPathAxis::Child},
    {"descendant", XPathAxis::Descendant},
    {"descendant-or-self", XPathAxis::DescendantOrSelf},
    {"parent", XPathAxis::Parent},
    {"self", XPathAxis::Self},
    {"attribute", XPathAxis::Attribute},
    {"ancestor", XPathAxis::Ancestor},
    {"ancestor-or-self", XPathAxis::AncestorOrSelf},
    {"following-sibling", XPathAxis::FollowingSibling},
    {"preceding-sibling", XPathAxis::PrecedingSibling},
}};

// Node tests written like calls. They need every byte: "text( )" is a name.
struct CallTest {
    std::string_view text;
    XPathNodeTest test;
};

constexpr std::array<CallTest, 3> call_tests = {{
    {"text()", XPathNodeTest::TextTest},
    {"comment()", XPathNodeTest::CommentTest},
    {"node()", XPathNodeTest::AnyNodeTest},
}};

// After an explicit axis "comment()" is not a node test.
constexpr std::array<CallTest, 2> call_tests_after_axis = {{
    {"text()", XPathNodeTest::TextTest},
    {"node()", XPathNodeTest::AnyNodeTest},
}};

XPathAxis axis_named(std::string_view name) {
    for (const auto& [axis_name, axis] : axis_names)
        if (axis_name == name) return axis;
    return XPathAxis::Child;
}

struct PathReader {
    std::string_view text;
    std::size_t i = 0;

    bool done() const { return i >= text.size(); }
    bool at(char c, std::size_t offset = 0) const {
        return i + offset < text.size() && text[i + offset] == c;
    }
    bool name_byte(std::size_t at) const {
        return at < text.size() && step_name_bytes[static_cast<unsigned char>(text[at])];
    }
    void skip_blanks() {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    }
    // Name characters from `from`; with `stop_at_axis`, a ":" followed by ":"
    // ends the run so that "child::a" splits at the axis separator.
    std::size_t name_end(std::size_t from, bool stop_at_axis) const {
        std::size_t end = from;
        while (name_byte(end)) {
            if (stop_at_axis && text[end] == ':' && end + 1 < text.size() && text[end + 1] == ':')
                break;
            ++end;
        }
        return end;
    }
};

template <std::size_t N>
bool take_call_test(PathReader& reader, const std::array<CallTest, N>& tests, XPathStep& step) {
    for (const CallTest& candidate : tests) {
        if (reader.text.substr(reader.i, candidate.text.size()) == candidate.text) {
            step.test = candidate.test;
            reader.i += candidate.text.size();
            return true;
        }
    }
    return false;
}

XPathStep any_node_step(XPathAxis axis) {
    XPathStep step;
    step.axis = axis;
    step.test = XPathNodeTest::AnyNodeTest;
    return step;
}

// The axis and node test of one step; false when no step starts here.
bool read_node_test(PathReader& reader, XPathStep& step) {
    if (reader.at('.') && reader.at('.', 1)) {
        step = any_node_step(XPathAxis::Parent);
        reader.i += 2;
        return true;
    }
    if (reader.at('.') &&
        (reader.i + 1 >= reader.text.size() || reader.at('/', 1) || reader.at('[', 1))) {
        step = any_node_step(XPathAxis::Self);
        reader.i += 1;
        return true;
    }
    if (reader.at('@')) {
        step.axis = XPathAxis::Attribute;
        if (reader.at('*', 1)) {
            step.test = XPathNodeTest::AnyElementTest;
            reader.i += 2;
        } else {
            const std::size_t end = reader.name_end(reader.i + 1, false);
            step.name = std::string(reader.text.substr(reader.i + 1, end - reader.i - 1));
            reader.i = end;
        }
        return true;
    }
    if (reader.at('*')) {
        step.test = XPathNodeTest::AnyElementTest;
        reader.i += 1;
        return true;
    }
    if (take_call_test(reader, call_tests, step)) return true;

    const std::size_t end = reader.name_end(reader.i, true);
    if (end == reader.i) return false;
    const std::string_view name = reader.text.substr(reader.i, end - reader.i);
    if (!(end + 1 < reader.text.size() && reader.text[end] == ':' && reader.text[end + 1] == ':')) {
        step.name = std::string(name);
        reader.i = end;
        return true;
    }
    step.axis = axis_named(name);
    reader.i = end + 2;
    if (take_call_test(reader, call_tests_after_axis, step)) return true;
    if (reader.at('*')) {
        step.test = XPathNodeTest::AnyElementTest;
        reader.i += 1;
        return true;
    }
    const std::size_t test_end = reader.name_end(reader.i, false);
    step.name = std::string(reader.text.substr(reader.i, test_end - reader.i));
    reader.i = test_end;
    return true;
}

// With i on "[": the predicate text runs to the matching "]", skipping over
// quoted strings so that "[@x=']']" keeps its bracket, or to the end.
std::string_view read_predicate_text(PathReader& reader) {
    ++reader.i;
    reader.skip_blanks();
    const std::size_t start = reader.i;
    const std::string_view text = reader.text;
    std::size_t depth = 1;
    std::size_t k = start;
    while (k < text.size()) {
        const char c = text[k];
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) break;
        } else if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, k + 1);
            if (close == std::string_view::npos) {
                k = text.size();
                break;
            }
            k = close;
        }
        ++k;
    }
    reader.i = k < text.size() ? k + 1 : text.size();
    return text.substr(start, k - start);
}

}  // namespace

XPathLocationPath compile_location_path(std::string_view text) {
    XPathLocationPath result;
    PathReader reader{text};
    reader.skip_blanks();
    if (reader.done()) return result;
    if (reader.at('/')) {
        result.absolute = true;
        if (reader.i + 1 >= text.size()) return result;
        if (reader.at('/', 1)) {
            result.steps.push_back(any_node_step(XPathAxis::DescendantOrSelf));
            reader.i += 2;
        } else {
            reader.i += 1;
        }
    }
    for (;;) {
        reader.skip_blanks();
        if (reader.done() || reader.at('|')) return result;

        XPathStep step;
        if (!read_node_test(reader, step)) return result;
        // No blanks between a node test and its "[" or between two predicates.
        while (reader.at('[')) {
            XPathCursor cursor{read_predicate_text(reader)};
            step.predicates.push_back(XPathPredicate{parse_xpath_expr(cursor)});
        }
        result.steps.push_back(std::move(step));

        reader.skip_blanks();
        if (!reader.at('/')) return result;
        if (reader.at('/', 1)) {
            result.steps.push_back(any_node_step(XPathAxis::DescendantOrSelf));
            reader.i += 2;
        } else {
            reader.i += 1;
        }
    }
}

}  // namespace vantrove::xpath
