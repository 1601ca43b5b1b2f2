// The pass between parsing and evaluation: works out what each part of the
// tree depends on and picks the fast evaluations, recording both in the tree
// so that evaluation never re-classifies anything.
#pragma once

#include "xpath/ast.hpp"

namespace vantrove::xpath {

// `root` is the whole query as the parser gave it.
void plan_query(Expr& root);

}  // namespace vantrove::xpath
