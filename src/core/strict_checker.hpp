// The strict well-formedness check: the rules of XML 1.0 (fifth edition)
// that need nothing outside the text itself. One pass over the bytes, no
// nodes built, every problem found returned as a message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrove {

// Messages past this many are counted, not listed.
inline constexpr std::size_t max_strict_messages = 100;

// Checks `length` bytes at `text` and returns one message per problem, in
// the order found, each "line L, column C: what" (lines and columns count
// from 1, columns in characters); past max_strict_messages problems, one
// last line "N more problems not listed". Messages are valid UTF-8 whatever
// the input: bytes that are not are written as \xNN.
//
// Checked: the document production (prolog, one root element, only
// comments, processing instructions and whitespace around it), the XML
// declaration, names, tags and attributes (syntax, quoting, uniqueness, no
// `<` in values), references (syntax, legal character references, entities
// declared in the internal subset or predefined, no recursion, no external
// or unparsed entity where it is forbidden; an internal entity's
// replacement text is checked once, where first used, never substituted),
// comments, processing instructions, CDATA sections, legal characters and
// the encoding (UTF-8; UTF-16 and UTF-32 with a byte order mark; declared
// ISO-8859-1; other declared encodings are taken byte for byte), and the
// internal subset: its declarations by their grammar.
//
// Not checked: validity against a DTD or schema, anything that needs an
// external entity or the external subset (references to undeclared
// entities are then allowed), and namespaces.
//
// `encoding`: as_declared reads the text as its byte order mark or XML
// declaration says; utf8 reads it as UTF-8 whatever it declares (text that
// was decoded already, such as a Python str).
enum class TextEncoding { as_declared, utf8 };
std::vector<std::string> check_strict(std::size_t length, const char* text,
                                      TextEncoding encoding = TextEncoding::as_declared);

}  // namespace vantrove
