#include "core/record_scan.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/byte_scan.hpp"

namespace vantrove {
namespace {

// Whitespace as the scan has always read it (that of ASCII, with \v and \f).
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_name_start(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == ':' || b >= 0x80;
}

// The longest markup opener that is not a record tag: "<![CDATA[" and "<!DOCTYPE".
constexpr std::size_t longest_opener = 9;

std::string_view skipped_end(SkippedMarkup markup) {
    switch (markup) {
    case SkippedMarkup::comment: return "-->";
    case SkippedMarkup::cdata: return "]]>";
    case SkippedMarkup::instruction: return "?>";
    case SkippedMarkup::none: break;
    }
    return {};
}

enum class TokenKind : std::uint8_t { open, close, markup };

struct Token {
    std::size_t at;
    std::size_t name_end;  // just past the tag name, for open and close
    TokenKind kind;
};

constexpr std::size_t npos = std::string_view::npos;

class Scan {
public:
    Scan(RecordScanState& state, std::string_view buffer, bool final, std::vector<RecordSpan>& spans)
        : s_(state), buf_(buffer), n_(buffer.size()), final_(final), spans_(spans) {}

    void run();

private:
    std::optional<Token> next_token(std::size_t from) const;
    std::size_t find(char c, std::size_t from) const;
    std::size_t find(std::string_view text, std::size_t from) const;
    std::size_t rfind_lt(std::size_t from, std::size_t to) const;
    bool starts_with(std::size_t at, std::string_view text) const { return buf_.substr(at, text.size()) == text; }
    std::optional<std::size_t> markup_end(std::size_t p) const;
    struct TagEnd {
        std::size_t end;
        bool empty;
    };
    std::optional<TagEnd> tag_end(std::size_t q) const;
    void finish();

    RecordScanState& s_;
    std::string_view buf_;
    std::size_t n_;
    bool final_;
    std::vector<RecordSpan>& spans_;
};

std::size_t Scan::find(char c, std::size_t from) const {
    if (from >= n_) return npos;
    const char* hit = scan::find_byte(buf_.data() + from, buf_.data() + n_, c);
    return hit == buf_.data() + n_ ? npos : static_cast<std::size_t>(hit - buf_.data());
}

std::size_t Scan::find(std::string_view text, std::size_t from) const {
    // Every text searched for starts with a byte that is rare in markup-free runs.
    while (true) {
        const std::size_t k = find(text[0], from);
        if (k == npos || n_ - k < text.size()) return npos;
        if (std::memcmp(buf_.data() + k, text.data(), text.size()) == 0) return k;
        from = k + 1;
    }
}

// The last '<' in [from, to), or npos.
std::size_t Scan::rfind_lt(std::size_t from, std::size_t to) const {
    if (to <= from) return npos;
    const void* hit = memrchr(buf_.data() + from, '<', to - from);
    return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data());
}

// The first record start tag, record end tag, or opener of a comment, CDATA
// section, PI or declaration at or after `from`.
std::optional<Token> Scan::next_token(std::size_t from) const {
    const std::string_view tag = s_.tag;
    while (true) {
        const std::size_t p = find('<', from);
        if (p == npos || p + 1 >= n_) return std::nullopt;
        const char c = buf_[p + 1];
        if (c == '!' || c == '?') return Token{p, p + 2, TokenKind::markup};
        if (c == '/') {
            const std::size_t name_end = p + 2 + tag.size();
            // An end tag's name is followed by whitespace or '>'.
            if (name_end < n_ && buf_.substr(p + 2, tag.size()) == tag &&
                (is_space(buf_[name_end]) || buf_[name_end] == '>'))
                return Token{p, name_end, TokenKind::close};
        } else {
            const std::size_t name_end = p + 1 + tag.size();
            // A start tag's name is followed by whitespace, '/' or '>', or the buffer ends.
            if (name_end <= n_ && buf_.substr(p + 1, tag.size()) == tag &&
                (name_end == n_ || is_space(buf_[name_end]) || buf_[name_end] == '/' || buf_[name_end] == '>'))
                return Token{p, name_end, TokenKind::open};
        }
        from = p + 1;
    }
}

// Where the comment, CDATA section, PI or declaration at `p` ends; nullopt if not in the buffer.
std::optional<std::size_t> Scan::markup_end(std::size_t p) const {
    auto after = [&](std::string_view end, std::size_t from) -> std::optional<std::size_t> {
        const std::size_t k = find(end, from);
        if (k == npos) return std::nullopt;
        return k + end.size();
    };
    if (buf_[p + 1] == '?') return after("?>", p + 2);
    if (starts_with(p, "<!--")) return after("-->", p + 4);
    if (starts_with(p, "<![CDATA[")) return after("]]>", p + 9);
    if (starts_with(p, "<!DOCTYPE") || starts_with(p, "<!doctype")) {
        // An internal subset in brackets may hold '>' of its own.
        std::size_t brackets = 0;
        for (std::size_t k = p + 2; k < n_; ++k) {
            const char c = buf_[k];
            if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                if (brackets > 0) --brackets;
            } else if (c == '>' && brackets == 0) {
                return k + 1;
            }
        }
        return std::nullopt;
    }
    return after(">", p + 2);
}

// The end of the tag whose name ends at `q`, and whether it is empty ("/>");
// quoted values may hold '>'. nullopt when the buffer ends first.
std::optional<Scan::TagEnd> Scan::tag_end(std::size_t q) const {
    while (q < n_) {
        const char* p = buf_.data() + q;
        const char* end = buf_.data() + n_;
        while (p < end && *p != '>' && *p != '"' && *p != '\'') ++p;
        if (p == end) return std::nullopt;
        const auto at = static_cast<std::size_t>(p - buf_.data());
        if (*p == '>') return TagEnd{at + 1, buf_[at - 1] == '/'};
        const std::size_t closing = find(*p, at + 1);
        if (closing == npos) return std::nullopt;
        q = closing + 1;
    }
    return std::nullopt;
}

void Scan::finish() {
    if (s_.depth != 0) {
        s_.truncated_at = s_.base + s_.start;
        spans_.push_back({s_.start, n_});
        s_.depth = 0;
    }
    s_.pos = n_;
    s_.done = true;
    if (s_.limit != no_offset) s_.next = s_.base + n_;
}

void Scan::run() {
    // A token starting this close to the end may be cut: it is read once more
    // bytes follow (or the input has ended).
    const std::size_t margin = std::max(s_.tag.size() + 3, longest_opener);
    const std::size_t horizon = final_ ? n_ : (n_ > margin ? n_ - margin : 0);
    std::size_t pos = s_.pos;
    if (s_.skipping != SkippedMarkup::none) {
        const std::string_view end = skipped_end(s_.skipping);
        const std::size_t k = find(end, pos);
        if (k == npos) {
            if (final_) return finish();
            // The end may begin in the last bytes: they are read again.
            if (n_ >= end.size() - 1) pos = std::max(pos, n_ - (end.size() - 1));
            s_.pos = pos;
            return;
        }
        pos = k + end.size();
        s_.skipping = SkippedMarkup::none;
    }
    while (true) {
        const std::optional<Token> token = next_token(pos);
        if (!token || token->at >= horizon) {
            // Read up to the horizon, but keep the last tag start: a record
            // tag that follows may lie inside its attributes.
            const std::size_t stop = token ? token->at : horizon;
            if (token || horizon > pos) {
                const std::size_t last_tag = rfind_lt(pos, stop);
                pos = last_tag != npos ? last_tag : stop;
            }
            break;
        }
        const std::size_t p = token->at;
        if (token->kind == TokenKind::markup) {
            const std::optional<std::size_t> end = markup_end(p);
            if (!end) {
                if (final_) {
                    pos = n_;
                } else if (buf_[p + 1] == '?') {
                    s_.skipping = SkippedMarkup::instruction;
                    pos = p + 2;
                } else if (starts_with(p, "<!--")) {
                    s_.skipping = SkippedMarkup::comment;
                    pos = p + 4;
                } else if (starts_with(p, "<![CDATA[")) {
                    s_.skipping = SkippedMarkup::cdata;
                    pos = p + 9;
                } else {
                    pos = p;  // a declaration is read again whole once more bytes are in
                }
                break;
            }
            pos = *end;
            continue;
        }
        const bool is_open = token->kind == TokenKind::open;
        if (!is_open && s_.depth == 0) {
            pos = token->name_end;  // an end tag outside any record
            continue;
        }
        // In XML a '<' is never text, so the '<' nearest before p starts the
        // tag p could belong to (in a quoted value, which XML forbids and the
        // parser reads as the value).
        const std::size_t r = rfind_lt(pos, p);
        if (r != npos && is_name_start(buf_[r + 1])) {
            const std::optional<TagEnd> enclosing = tag_end(r + 1);
            if (!enclosing) {
                if (!final_) break;  // the tag around p is not all in yet: read again from pos
                pos = n_;
                continue;
            }
            if (enclosing->end > p) {
                pos = enclosing->end;
                continue;
            }
        }
        std::optional<TagEnd> end;
        if (is_open) {
            end = tag_end(token->name_end);
        } else if (const std::size_t gt = find('>', token->name_end); gt != npos) {
            end = TagEnd{gt + 1, false};
        }
        if (!end) {
            if (final_ && is_open && s_.depth == 0) {
                s_.depth = 1;
                s_.start = p;
            }
            pos = final_ ? n_ : p;
            break;
        }
        if (is_open) {
            if (s_.depth == 0) {
                if (s_.limit != no_offset && s_.base + p >= s_.limit) {
                    s_.next = s_.base + p;
                    s_.done = true;
                    pos = p;
                    break;
                }
                if (end->empty) {
                    spans_.push_back({p, end->end});
                } else {
                    s_.depth = 1;
                    s_.start = p;
                }
            } else if (!end->empty) {
                ++s_.depth;
            }
        } else if (--s_.depth == 0) {
            spans_.push_back({s_.start, end->end});
        }
        pos = end->end;
    }
    s_.pos = pos;
    if (final_ && !s_.done) finish();
}

}  // namespace

bool valid_record_tag(std::string_view tag) {
    if (tag.empty()) return false;
    for (const char c : tag)
        if (is_space(c) || std::string_view("<>/=\"'!?").find(c) != std::string_view::npos) return false;
    return true;
}

RecordScanState start_record_scan(std::string tag, std::uint64_t base, std::uint64_t limit) {
    if (!valid_record_tag(tag)) throw std::invalid_argument("not a record tag name: " + tag);
    RecordScanState state;
    state.tag = std::move(tag);
    state.base = base;
    state.limit = limit;
    return state;
}

void scan_records(RecordScanState& state, std::string_view buffer, bool final, std::vector<RecordSpan>& spans) {
    if (state.done) return;
    Scan(state, buffer, final, spans).run();
}

void drop_scanned(RecordScanState& state, std::size_t count) {
    state.base += count;
    state.pos -= count;
    state.start = state.depth != 0 ? state.start - count : 0;
}

}  // namespace vantrove
