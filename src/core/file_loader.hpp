// Reading a document's bytes from a file.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrove {

// A file that cannot be opened or read. what() is a C string and stops at a
// NUL byte of the path; message() holds the whole text.
class FileOpenError : public std::runtime_error {
public:
    explicit FileOpenError(const std::string& message)
        : std::runtime_error(message), message_(std::make_shared<const std::string>(message)) {}
    const std::string& message() const noexcept { return *message_; }

private:
    // Shared, so that copying the exception cannot throw.
    std::shared_ptr<const std::string> message_;
};

// The whole file's bytes, unchanged (no newline translation; a byte order
// mark stays). `path` is used byte for byte as the file name.
// Throws FileOpenError("Cannot open file: " + path) when the path is
// empty or holds a NUL byte, when the file is missing, unreadable or a
// directory, and when a read fails part way. Throws std::length_error for a
// file of 4 GiB or more, before reading it.
std::string read_document_file(std::string_view path);

}  // namespace vantrove
