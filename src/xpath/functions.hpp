// The function library of predicate expressions.
#pragma once

#include <cstdint>

#include "xpath/evaluator.hpp"

namespace vantrove::xpath {

// Value of a FunctionCall node for one context node, position and size.
// Arguments are evaluated only when, and as often as, the function reads
// them; surplus arguments are ignored and missing ones take defaults. A name
// outside the library gives the empty string.
XPathValue evaluate_function_call(XPathEvalContext& context, const XPathPredExpr& expr,
                                  NodeIndex node, std::uint64_t position, std::uint64_t size);

}  // namespace vantrove::xpath
