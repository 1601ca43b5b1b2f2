// The core function library and the two extras (ends-with, abs).
#pragma once

#include <string>
#include <string_view>

#include "xpath/ast.hpp"
#include "xpath/eval/context.hpp"
#include "xpath/value.hpp"

namespace vantrove::xpath {

// Value of a Call expression; the parser has checked the name, the argument
// count and the node-set arguments.
Value evaluate_call(EvalContext& context, const Expr& call, const Focus& focus);

// String functions count and cut Unicode characters of UTF-8 text.
std::size_t character_count(std::string_view text);
std::string substring(std::string_view text, double start, double length, bool has_length);
std::string translate(std::string_view text, std::string_view from, std::string_view to);

// XPath's round: the nearest integer, halves toward positive infinity,
// and -0 for values in [-0.5, 0).
double round_half_up(double x);

}  // namespace vantrove::xpath
