// Record spans: markup that hides or fakes a record tag, nesting, byte-range
// limits, and the same spans however the input is cut into buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record_scan.hpp"

using namespace vantrove;
using namespace std::string_view_literals;

namespace {

using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct Result {
    Spans spans;  // file offsets
    std::uint64_t next = no_offset;
    std::uint64_t truncated_at = no_offset;
    friend bool operator==(const Result&, const Result&) = default;
};

void PrintTo(const Result& r, std::ostream* os) {
    *os << "{";
    for (const auto& [b, e] : r.spans) *os << "[" << b << "," << e << ")";
    *os << " next=" << static_cast<std::int64_t>(r.next)
        << " truncated_at=" << static_cast<std::int64_t>(r.truncated_at) << "}";
}

// Feeds `input` (from file offset `base`) in pieces ending at `cuts`, the way
// a reader does: each buffer holds what the scan keeps of the last one plus
// the next piece; bytes before keep_from are dropped.
Result scan_pieces(std::string_view input, std::string_view tag, const std::vector<std::size_t>& cuts,
                   std::uint64_t base = 0, std::uint64_t limit = no_offset) {
    RecordScanState state = start_record_scan(std::string(tag), base, limit);
    Result result;
    std::string buffer;
    std::size_t read = 0;
    std::vector<RecordSpan> spans;
    for (std::size_t i = 0; i <= cuts.size() && !state.done; ++i) {
        const std::size_t upto = i < cuts.size() ? cuts[i] : input.size();
        buffer.append(input.substr(read, upto - read));
        read = upto;
        spans.clear();
        scan_records(state, buffer, i == cuts.size(), spans);
        for (const RecordSpan& s : spans) {
            EXPECT_LE(s.begin, s.end);
            EXPECT_LE(s.end, buffer.size());
            result.spans.emplace_back(state.base + s.begin, state.base + s.end);
        }
        const std::size_t keep = keep_from(state);
        EXPECT_LE(keep, buffer.size());
        buffer.erase(0, keep);
        drop_scanned(state, keep);
    }
    result.next = state.next;
    result.truncated_at = state.truncated_at;
    return result;
}

Result scan_whole(std::string_view input, std::string_view tag, std::uint64_t limit = no_offset) {
    return scan_pieces(input, tag, {}, 0, limit);
}

// The record texts of a whole-input scan.
std::vector<std::string_view> records(std::string_view input, std::string_view tag) {
    std::vector<std::string_view> texts;
    for (const auto& [b, e] : scan_whole(input, tag).spans) texts.push_back(input.substr(b, e - b));
    return texts;
}

// Every construct that can hide or fake a record start, between and inside records.
constexpr std::string_view tricky =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE dump [ <!ENTITY e \"<page id='doctype'>\"> <!-- ] > --> ]>\n"
    "<dump><siteinfo><name>page</name></siteinfo>\n"
    "<page id=\"1\"><title>a &lt;page&gt; b</title></page>\n"
    "<!-- <page id='comment'> -->\n"
    "<![CDATA[ <page id='cdata'> ]]>\n"
    "<?pi <page id='pi'>?>\n"
    "<other ref=\"&lt;page\" note='<page id=\"attribute\">'/>\n"
    "<page id=\"2\" title=\"x > y\" alt='/>'/>\n"
    "<pages><n>not a record</n></pages>\n"
    "<page\n id=\"3\"><page id=\"nested\"><page id=\"deeper\"/></page><t>z</t></page >\n"
    "<page id=\"4\"><!-- </page> --><![CDATA[</page>]]><t>page</t></page>\n"
    "</dump>\n";

}  // namespace

TEST(RecordScan, MarkupThatHidesTagsIsSkipped) {
    EXPECT_EQ(records(tricky, "page"),
              (std::vector<std::string_view>{
                  "<page id=\"1\"><title>a &lt;page&gt; b</title></page>",
                  "<page id=\"2\" title=\"x > y\" alt='/>'/>",
                  "<page\n id=\"3\"><page id=\"nested\"><page id=\"deeper\"/></page><t>z</t></page >",
                  "<page id=\"4\"><!-- </page> --><![CDATA[</page>]]><t>page</t></page>",
              }));
}

struct Case {
    std::string_view input;
    std::string_view tag;
    std::vector<std::string_view> records;
};

void PrintTo(const Case& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.input)); }

class RecordCases : public testing::TestWithParam<Case> {};

TEST_P(RecordCases, Records) { EXPECT_EQ(records(GetParam().input, GetParam().tag), GetParam().records); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, RecordCases,
    testing::Values(
        Case{""sv, "page"sv, {}}, Case{"<dump><item/></dump>"sv, "page"sv, {}},
        Case{"<page id='1'/>"sv, "page"sv, {"<page id='1'/>"sv}},
        Case{"<r><page>text page <b>page</b></page></r>"sv, "page"sv, {"<page>text page <b>page</b></page>"sv}},
        // A longer name with the tag as its prefix is another element.
        Case{"<r><pages/><page-x/><page/></r>"sv, "page"sv, {"<page/>"sv}},
        Case{"<r><x:page id='1'/><page id='2'/></r>"sv, "x:page"sv, {"<x:page id='1'/>"sv}},
        Case{"<page id='root'><page id='inner'/></page>"sv, "page"sv, {"<page id='root'><page id='inner'/></page>"sv}},
        Case{"</page><page/></page>"sv, "page"sv, {"<page/>"sv}},
        Case{"<page\t/><page\f></page\v>"sv, "page"sv, {"<page\t/>"sv, "<page\f></page\v>"sv}},
        // Tags in a PI, a comment and an unknown declaration.
        Case{"<?page <page/>?><!-- <page/> --><!ELEMENT page (x)><page/>"sv, "page"sv, {"<page/>"sv}},
        Case{"<!doctype r [<!ATTLIST page a CDATA '>'>]><page/>"sv, "page"sv, {"<page/>"sv}},
        // A quoted value may hold '>' and '/>'.
        Case{"<page a='>' b=\"/>\">x</page>"sv, "page"sv, {"<page a='>' b=\"/>\">x</page>"sv}}));

TEST(RecordScan, TruncatedRecordIsTakenAsFarAsItGoes) {
    constexpr std::string_view input = "<r><page id='1'/><page id='2'><t>cut";
    const Result result = scan_whole(input, "page");
    EXPECT_EQ(result.spans, (Spans{{3, 17}, {17, input.size()}}));
    EXPECT_EQ(result.truncated_at, 17u);
    // A start tag cut off inside its attributes, or right after its name.
    EXPECT_EQ(scan_whole("<page/><page id='x", "page").spans, (Spans{{0, 7}, {7, 18}}));
    EXPECT_EQ(scan_whole("<page/><page", "page").spans, (Spans{{0, 7}, {7, 12}}));
}

TEST(RecordScan, LimitStopsAtTheFirstRecordStartingPastIt) {
    constexpr std::string_view input = "<r><page>1</page><page>2</page><page>3</page></r>";
    // Offsets: records at 3, 17 and 31.
    Result result = scan_whole(input, "page", 18);
    EXPECT_EQ(result.spans, (Spans{{3, 17}, {17, 31}}));
    EXPECT_EQ(result.next, 31u);
    // A range that starts inside a record begins at the next record start.
    result = scan_pieces(input.substr(20), "page", {}, 20, 40);
    EXPECT_EQ(result.spans, (Spans{{31, 45}}));
    EXPECT_EQ(result.next, 20u + input.substr(20).size());
    // Without records past the limit, the next start is the end of the input.
    EXPECT_EQ(scan_whole(input, "page", 100).next, input.size());
}

TEST(RecordScan, InvalidTagsAreRefused) {
    for (const std::string_view tag : {""sv, "a b"sv, "a>"sv, "/a"sv, "a=b"sv, "a'"sv, "!a"sv, "?a"sv, "a\nb"sv}) {
        EXPECT_FALSE(valid_record_tag(tag)) << tag;
        EXPECT_THROW(start_record_scan(std::string(tag)), std::invalid_argument) << tag;
    }
    EXPECT_TRUE(valid_record_tag("x:page"));
    EXPECT_TRUE(valid_record_tag("\xc3\xa9t\xc3\xa9"));
}

// Small inputs in which every kind of cut matters: one cut at every offset,
// and one byte at a time, give the spans of a single scan.
class EverySplit : public testing::TestWithParam<std::string_view> {};

TEST_P(EverySplit, SameSpansAsOneScan) {
    const std::string_view input = GetParam();
    for (const std::uint64_t limit : {no_offset, std::uint64_t{input.size() / 2}}) {
        const Result whole = scan_whole(input, "page", limit);
        for (std::size_t cut = 0; cut <= input.size(); ++cut)
            EXPECT_EQ(scan_pieces(input, "page", {cut}, 0, limit), whole) << "cut at " << cut;
        std::vector<std::size_t> bytes;
        for (std::size_t k = 1; k < input.size(); ++k) bytes.push_back(k);
        EXPECT_EQ(scan_pieces(input, "page", bytes, 0, limit), whole) << "byte by byte";
        std::vector<std::size_t> sevens;
        for (std::size_t k = 7; k < input.size(); k += 7) sevens.push_back(k);
        EXPECT_EQ(scan_pieces(input, "page", sevens, 0, limit), whole) << "7 bytes at a time";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, EverySplit,
                         testing::Values(tricky, "<r><page id='1'/><page id='2'><t>cut"sv, "<page/><page"sv,
                                         "<!-- a -- b --><page/><!-- <page> -->"sv, "<![CDATA[ ]] ]]]><page/>"sv,
                                         "<?pi ? > ?><page/><?x"sv,
                                         "<!DOCTYPE r [ <!ENTITY e '>'> ] ><page a='<page>'/>"sv,
                                         "<other a=\"<page/>\" b='x'><page>1</page></other><page>2</page>"sv,
                                         "<page><page><page/></page></page><page></page ><page/>"sv));
