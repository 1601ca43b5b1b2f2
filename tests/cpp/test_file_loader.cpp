// Reading document bytes from files, and the ways a file can fail to be one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/file_loader.hpp"
#include "core/parser.hpp"

using namespace vantrove;
using namespace std::string_view_literals;

namespace {

// A private directory for one test, removed with its files afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "vantrove_loader_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        for (const std::string& f : files_) ::unlink(f.c_str());
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

    std::string write(const std::string& name, std::string_view bytes) {
        const std::string file = path_ + "/" + name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files_.push_back(file);
        return file;
    }

    std::string sparse(const std::string& name, std::uint64_t size) {
        const std::string file = path_ + "/" + name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            files_.push_back(file);
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) files_.pop_back();
            ::close(fd);
        }
        return file;
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

std::string open_failure(std::string_view path) {
    try {
        read_document_file(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no exception)";
}

struct ContentCase {
    const char* label;
    std::string_view bytes;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.label; }

}  // namespace

class LoadBytes : public testing::TestWithParam<ContentCase> {};

TEST_P(LoadBytes, ReadBackUnchanged) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.write("doc.xml", GetParam().bytes);
    EXPECT_EQ(read_document_file(file), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(FileLoader, LoadBytes,
                         testing::Values(ContentCase{"empty", ""sv}, ContentCase{"bom", "\xEF\xBB\xBF<r>t</r>"sv},
                                         ContentCase{"crlf", "<r>\r\n  <a>x\r\n</a>\r\n</r>\r\n"sv},
                                         ContentCase{"binary", "<r>\0\x1a\xff\r\x80</r>"sv}));

TEST(FileLoader, FileBytesReachTheParserUnchanged) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string bytes = read_document_file(dir.write("doc.xml", "\xEF\xBB\xBF<r>a\r\nb</r>"));
    EXPECT_EQ(bytes, "\xEF\xBB\xBF<r>a\r\nb</r>");
    // The parser, not the loader, passes over the byte order mark; carriage
    // returns stay unless values are decoded.
    const ParsedDocument doc = parse_document(bytes.data(), bytes.size());
    EXPECT_EQ(doc.nodes[1].first_child, doc.root);
    EXPECT_EQ(string_value(doc, doc.root), "a\r\nb");
}

TEST(FileLoader, LargeFileIsReadWhole) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string bytes;
    for (int i = 0; bytes.size() < 3'000'000; ++i) bytes += "<item id=\"" + std::to_string(i) + "\">v</item>\n";
    EXPECT_EQ(read_document_file(dir.write("big.xml", bytes)), bytes);
}

// A pipe has no size up front; it is read to its end.
TEST(FileLoader, PipeIsReadToItsEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string bytes(300'000, 'p');
    bytes.front() = '<';
    bytes.back() = '>';
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    std::string got;
    EXPECT_NO_THROW(got = read_document_file("/proc/self/fd/" + std::to_string(ends[0])));
    // Drain whatever the loader left, so the writer can finish even then.
    char rest[4096];
    while (::read(ends[0], rest, sizeof rest) > 0) {
    }
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(got, bytes);
}

TEST(FileLoader, UnopenablePathsAreRefused) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.write("x", "<r/>");
    const std::string missing = dir.path() + "/missing.xml";
    const std::string not_a_dir = file + "/y";
    for (const std::string& path : {missing, dir.path(), not_a_dir, std::string()}) {
        EXPECT_EQ(open_failure(path), "Cannot open file: " + path);
    }
}

// The path must not be cut at the NUL and open the existing file "x".
TEST(FileLoader, PathWithNulIsRefused) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.write("x", "<r/>");
    const std::string path = file + std::string("\0.xml", 5);
    try {
        read_document_file(path);
        ADD_FAILURE() << "read a path holding a NUL byte";
    } catch (const FileOpenError& e) {
        // what() is a C string and stops at the NUL; the stored message holds the rest.
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + file);
        EXPECT_EQ(e.message(), "Cannot open file: " + path);
    }
}

// A read that fails part way must not pass for a short (here empty) file.
TEST(FileLoader, ReadErrorIsAFailure) {
    if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
    EXPECT_EQ(open_failure("/proc/self/mem"), "Cannot open file: /proc/self/mem");
}

TEST(FileLoader, FileOfFourGibibytesIsRefusedBeforeReading) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.sparse("huge.xml", std::uint64_t{1} << 32);
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) GTEST_SKIP() << "cannot create a sparse file here";
    std::string parser_message;
    const char byte = '<';
    try {
        parse_document(&byte, std::size_t{1} << 32);
    } catch (const std::length_error& e) {
        parser_message = e.what();
    }
    ASSERT_FALSE(parser_message.empty());
    try {
        read_document_file(file);
        ADD_FAILURE() << "read a 4 GiB file";
    } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()), parser_message);
    }
}
