// The function library as data: a new function is one row here and one case
// in functions.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "xpath/ast.hpp"

namespace vantrove::xpath {

// Describes one library function: its name, its code, how many arguments it takes and what it
// returns. The argument bounds are inclusive, so substring with 2 and 3 takes two or three
// arguments.
struct FunctionInfo {
    std::string_view name;
    Function function;
    std::uint8_t min_args;
    std::uint8_t max_args;  // 255: any number
    ValueType result;
    // Where the argument is optional, as for name, this applies only when one is given.
    bool node_set_args;  // every argument must be a node-set
    bool reads_context;  // with no argument, reads the context node
};

// The largest value a std::uint8_t holds. concat is the one row that uses it, with a minimum of
// two arguments.
inline constexpr std::uint8_t any_count = 255;

// The size is written out and must change with the rows. Too many rows fail to compile, while too
// few leave value-initialized rows at the end whose empty name would match an empty lookup. The
// first row also serves as the fallback of function_info, so reordering changes that result.
inline constexpr std::array<FunctionInfo, 29> function_table = {{
    {"last", Function::Last, 0, 0, ValueType::Number, false, false},
    {"position", Function::Position, 0, 0, ValueType::Number, false, false},
    {"count", Function::Count, 1, 1, ValueType::Number, true, false},
    {"id", Function::Id, 1, 1, ValueType::NodeSet, false, false},
    {"local-name", Function::LocalName, 0, 1, ValueType::String, true, true},
    {"namespace-uri", Function::NamespaceUri, 0, 1, ValueType::String, true, true},
    {"name", Function::Name, 0, 1, ValueType::String, true, true},
    {"string", Function::String, 0, 1, ValueType::String, false, true},
    {"concat", Function::Concat, 2, any_count, ValueType::String, false, false},
    {"starts-with", Function::StartsWith, 2, 2, ValueType::Boolean, false, false},
    {"ends-with", Function::EndsWith, 2, 2, ValueType::Boolean, false, false},
    {"contains", Function::Contains, 2, 2, ValueType::Boolean, false, false},
    {"substring-before", Function::SubstringBefore, 2, 2, ValueType::String, false, false},
    {"substring-after", Function::SubstringAfter, 2, 2, ValueType::String, false, false},
    {"substring", Function::Substring, 2, 3, ValueType::String, false, false},
    {"string-length", Function::StringLength, 0, 1, ValueType::Number, false, true},
    {"normalize-space", Function::NormalizeSpace, 0, 1, ValueType::String, false, true},
    {"translate", Function::Translate, 3, 3, ValueType::String, false, false},
    {"boolean", Function::Boolean, 1, 1, ValueType::Boolean, false, false},
    {"not", Function::Not, 1, 1, ValueType::Boolean, false, false},
    {"true", Function::True, 0, 0, ValueType::Boolean, false, false},
    {"false", Function::False, 0, 0, ValueType::Boolean, false, false},
    {"lang", Function::Lang, 1, 1, ValueType::Boolean, false, true},
    {"number", Function::Number, 0, 1, ValueType::Number, false, true},
    {"sum", Function::Sum, 1, 1, ValueType::Number, true, false},
    {"floor", Function::Floor, 1, 1, ValueType::Number, false, false},
    {"ceiling", Function::Ceiling, 1, 1, ValueType::Number, false, false},
    {"round", Function::Round, 1, 1, ValueType::Number, false, false},
    {"abs", Function::Abs, 1, 1, ValueType::Number, false, false},
}};

// The row of a name, or null for a name outside the library.
inline const FunctionInfo* find_function(std::string_view name) {
    // The comparison is exact and case-sensitive. The pointer refers to the table itself, so it
    // stays valid for the whole run and must not be freed.
    for (const FunctionInfo& info : function_table)
        if (info.name == name) return &info;
    return nullptr;
}

// Finds a row by code. A code without a row does not fail but yields the first row, the one for
// "last", so a new code needs its row before it is looked up here.
inline const FunctionInfo& function_info(Function function) {
    for (const FunctionInfo& info : function_table)
        if (info.function == function) return info;
    return function_table[0];
}

}  // namespace vantrove::xpath
