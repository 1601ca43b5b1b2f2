// Compiled location paths: steps with an axis, a node test and predicates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xpath/expr.hpp"

namespace vantrove::xpath {

enum class XPathAxis : std::uint8_t {
    Child = 0,
    Descendant = 1,
    DescendantOrSelf = 2,
    Parent = 3,
    Self = 4,
    Attribute = 5,
    Ancestor = 6,
    AncestorOrSelf = 7,
    FollowingSibling = 8,
    PrecedingSibling = 9,
};

enum class XPathNodeTest : std::uint8_t {
    NameTest = 0,
    AnyElementTest = 1,
    TextTest = 2,
    CommentTest = 3,
    AnyNodeTest = 4,
};

struct XPathPredicate {
    XPathExprPtr expr;  // never null when made by the compiler
};

struct XPathStep {
    XPathAxis axis = XPathAxis::Child;
    XPathNodeTest test = XPathNodeTest::NameTest;
    std::string name;
    std::vector<XPathPredicate> predicates;
};

struct XPathLocationPath {
    bool absolute = false;
    std::vector<XPathStep> steps;
};

// Never throws for any text, except XPathNestingError from a predicate nested
// past the limit and std::bad_alloc.
XPathLocationPath compile_location_path(std::string_view text);

}  // namespace vantrove::xpath
