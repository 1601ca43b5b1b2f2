#include "core/file_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

#include "core/node_table.hpp"

namespace vantrove {
namespace {

// Closes the descriptor on every way out; a failing close is of no interest
// once the bytes are read.
struct OpenFile {
    int fd;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd); }
};

[[noreturn]] void cannot_open(std::string_view path) {
    std::string message = "Cannot open file: ";
    message.append(path);
    throw FileOpenError(message);
}

[[noreturn]] void too_long() { throw std::length_error("XML input of 4 GiB or more is not supported"); }

// Growth step for files whose size is not known up front (pipes, devices).
constexpr std::size_t read_chunk = 64 * 1024;

}  // namespace

std::string read_document_file(std::string_view path) {
    // open() takes a C string: an embedded NUL would silently name a shorter
    // path, so such a path names no file at all.
    if (path.empty() || path.find('\0') != std::string_view::npos) cannot_open(path);
    const std::string name(path);

    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) cannot_open(path);
    const OpenFile file{fd};

    // A directory opens fine on Linux; reading it fails or yields nothing,
    // which must not pass for an empty document.
    struct stat info;
    if (::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) cannot_open(path);

    std::string bytes;
    if (S_ISREG(info.st_mode)) {
        if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_document_length) too_long();
        // One byte more than the size, so the read that sees the end needs no
        // growth; a file that grows meanwhile is still read to its end.
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    } else {
        bytes.resize(read_chunk);
    }

    std::size_t used = 0;
    while (true) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(file.fd, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            cannot_open(path);  // a truncated document must not pass for the file
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        if (used > max_document_length) too_long();
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace vantrove
