// Reading a document's bytes from a file.
#pragma once

#include <string>
#include <string_view>

namespace vantrove {

// The whole file's bytes, unchanged (no newline translation; a byte order
// mark stays). `path` is used byte for byte as the file name.
// Throws std::runtime_error("Cannot open file: " + path) when the path is
// empty or holds a NUL byte, when the file is missing, unreadable or a
// directory, and when a read fails part way. Throws std::length_error for a
// file of 4 GiB or more, before reading it.
std::string read_document_file(std::string_view path);

}  // namespace vantrove
