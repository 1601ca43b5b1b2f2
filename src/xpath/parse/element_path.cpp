/*
 * Rewrites an ElementTree path, or the tag given to iter, as XPath text plus the namespace
 * bindings that text needs. The path is cut into tokens, and Translator walks them left to right
 * through the shared index next_, turning a token into a new Step or appending a predicate to the
 * last one; the step texts are then joined. Namespaced names pass through bind, which collects
 * generated prefixes in bindings_. finish moves these out, so one Translator serves one call. A
 * token out of place throws ElementPathError during the walk.
 */
#include "xpath/parse/element_path.hpp"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vantrove::xpath {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What ElementTree's tokenizer takes into a name: everything but these.
bool is_tag_char(char c) { return !is_space(c) && std::string_view("/[]()@!=").find(c) == std::string_view::npos; }

// Names the XPath lexer reads as one name test, the same bytes it compares.
bool is_name_start(char c) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80;
}
// A colon is refused, so a prefixed name never passes as one plain name.
bool is_ncname(std::string_view name) {
    if (name.empty() || !is_name_start(name[0])) return false;
    for (char c : name.substr(1))
        if (!is_name_start(c) && !is_digit(c) && c != '-' && c != '.') return false;
    return true;
}

// The views may point at temporaries of the calling expression, since these live until the call
// has returned.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

// An XPath string literal holding `text`; concat() when it holds both quotes.
std::string literal(std::string_view text) {
    if (text.find('\'') == std::string_view::npos) return cat({"'", text, "'"});
    if (text.find('"') == std::string_view::npos) return cat({"\"", text, "\""});
    // XPath literals have no escapes, so the text is cut at its single quotes and each quote goes
    // in as "'". For a'b"c the result is concat('a', "'", 'b"c').
    std::string out = "concat(";
    std::size_t start = 0;
    for (;;) {
        const std::size_t quote = text.find('\'', start);
        if (quote == std::string_view::npos) {
            out += cat({"'", text.substr(start), "')"});
            return out;
        }
        out += cat({"'", text.substr(start, quote - start), "', \"'\", "});
        start = quote + 1;
    }
}

// One token of the path, as ElementTree's tokenizer cuts it: punctuation or
// a quoted literal in `op`, a name in `tag`, both empty for whitespace.
struct Token {
    // Both fields are views into the tokenized string, which must outlive the tokens.
    std::string_view op;
    std::string_view tag;
    bool is_space() const { return op.empty() && tag.empty(); }
    bool is_literal() const { return !op.empty() && (op[0] == '\'' || op[0] == '"'); }
};

// Tries a quoted literal, then punctuation, then a name, then blanks. For example a//b[@x='1']
// gives a, //, b, [, @, x, =, '1' and ].
std::vector<Token> tokenize(std::string_view path) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < path.size()) {
        const char c = path[i];
        const std::string_view rest = path.substr(i);
        std::size_t punctuation = 0;
        // The token keeps both quotes. A quote that is never closed is not punctuation, so it
        // starts a name further down.
        if (c == '\'' || c == '"') {
            const std::size_t close = path.find(c, i + 1);
            if (close != std::string_view::npos) punctuation = close + 1 - i;
        }
        if (punctuation == 0) {
            // Two-byte forms are tested first, or // would come out as two separate slashes.
            if (rest.starts_with("::") || rest.starts_with("//") || rest.starts_with("..") || rest.starts_with("()") ||
                rest.starts_with("!="))
                punctuation = 2;
            else if (std::string_view("/.*:[]()@=").find(c) != std::string_view::npos)
                punctuation = 1;
        }
        if (punctuation != 0) {
            tokens.push_back({rest.substr(0, punctuation), {}});
            i += punctuation;
            continue;
        }
        // A name, optionally led by a `{uri}` that may hold any byte but `}`.
        std::size_t end = i;
        if (c == '{') {
            const std::size_t close = path.find('}', i + 1);
            // Both the URI and the name after it must be non-empty. For {}tag this branch leaves
            // end alone, and the plain loop below takes the whole text, since braces are tag
            // characters.
            if (close != std::string_view::npos && close > i + 1) {
                std::size_t after = close + 1;
                while (after < path.size() && is_tag_char(path[after])) ++after;
                if (after > close + 1) end = after;
            }
        }
        if (end == i)
            while (end < path.size() && is_tag_char(path[end])) ++end;
        if (end > i) {
            tokens.push_back({{}, path.substr(i, end - i)});
            i = end;
        } else if (is_space(c)) {
            while (i < path.size() && is_space(path[i])) ++i;
            // A run of blanks becomes one empty token. predicate() skips it, while step() turns it
            // into a test that matches nothing.
            tokens.push_back({});
        } else {
            ++i;  // a lone `!`, which ElementTree's tokenizer skips
        }
    }
    return tokens;
}

// Digits of a whole number written as `[+-]?digits`, leading zeros dropped;
// empty when `text` is not one. `negative` tells the sign.
std::string whole_number(std::string_view text, bool allow_plus, bool& negative) {
    // The number stays text, so no length overflows: 007 gives 7 and 000 gives 0. The sign may be
    // set even when the result is empty, so look at the result first.
    negative = false;
    if (!text.empty() && (text[0] == '-' || (allow_plus && text[0] == '+'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return {};
    for (char c : text)
        if (!is_digit(c)) return {};
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(text.substr(first));
}

// One location step of the query being built.
struct Step {
    std::string text;  // the separator before it, its axis, node test and predicates
    // The node test that counts an element's same-named siblings, for a
    // position predicate that cannot use the step's own context positions.
    std::string siblings;
    // No predicate yet on a child step: a position predicate then counts
    // the step's own results, which are exactly those siblings.
    bool positional = false;
};

// State of a single translation; the prefix map is held by reference and must outlive it.
class Translator {
public:
    explicit Translator(const NamespaceMap& prefixes) : prefixes_(prefixes) {
        // An empty default URI counts as no default namespace.
        const std::string* default_uri = lookup("");
        if (default_uri != nullptr && !default_uri->empty()) default_namespace_ = *default_uri;
    }

    ElementPathQuery path(std::string_view path) {
        // Declared outside the if because the tokens made below are views into it.
        std::string extended;
        if (path.ends_with('/')) {
            // A trailing `/` selects all children.
            extended = std::string(path) + "*";
            path = extended;
        }
        if (path.starts_with('/')) throw ElementPathError("cannot use absolute path on element");
        tokens_ = tokenize(path);
        // An empty path gives a valid query that selects nothing.
        if (tokens_.empty()) return finish("self::node()[false()]");
        Token token = tokens_[next_++];
        // Each round hands one token to step(), which may consume more. A single / between steps
        // is swallowed here, while // and [ are passed on because they change what step() does.
        for (;;) {
            step(token);
            if (next_ == tokens_.size()) break;
            token = tokens_[next_++];
            if (token.op == "/") {
                if (next_ == tokens_.size()) break;
                token = tokens_[next_++];
            }
        }
        std::string xpath;
        // The texts already carry their separators.
        for (const Step& s : steps_) xpath += s.text;
        return finish(std::move(xpath));
    }

    ElementPathQuery iter(std::string_view tag) {
        // The tag is not tokenized. The star is handled here because element_test would compare it
        // as a name or confine it to the default namespace.
        return finish(cat({"descendant-or-self::", tag == "*" ? std::string("*") : element_test(tag)}));
    }

private:
    // The first matching pair wins when a prefix occurs twice. The pointer leads into the caller's
    // map.
    const std::string* lookup(std::string_view prefix) const {
        for (const auto& [name, uri] : prefixes_)
            if (name == prefix) return &uri;
        return nullptr;
    }

    ElementPathQuery finish(std::string xpath) { return {std::move(xpath), std::move(bindings_)}; }

    // The query's prefix for `uri`: one per URI, none of the caller's.
    std::string bind(std::string_view uri) {
        for (const auto& [prefix, bound] : bindings_)
            if (bound == uri) return prefix;
        std::string prefix;
        // The caller's prefixes and the generated ones are both skipped. If the caller owns ns0,
        // the first URI gets ns1; the next search starts at 1, finds ns1 bound and settles on ns2.
        for (std::size_t n = bindings_.size();; ++n) {
            prefix = "ns" + std::to_string(n);
            bool taken = lookup(prefix) != nullptr;
            for (const auto& binding : bindings_) taken = taken || binding.first == prefix;
            if (!taken) break;
        }
        bindings_.emplace_back(prefix, std::string(uri));
        return prefix;
    }

    // Matches the elements whose name is written `name`.
    static std::string by_name(std::string_view name) {
        // A false predicate keeps the node test well formed while matching no element.
        if (name.empty()) return "*[false()]";
        if (is_ncname(name)) return std::string(name);
        // A name the lexer would not read whole, such as 1x, is compared as a string instead:
        // *[name()='1x'].
        return cat({"*[name()=", literal(name), "]"});
    }

    // `written` is the tag as it stood in the path, used as the name when no local part follows
    // the namespace.
    std::string qualified(std::string_view uri, std::string_view local, std::string_view written) {
        if (local.empty()) return by_name(written);
        if (uri == "*") return local == "*" ? "*" : cat({"*[local-name()=", literal(local), "]"});
        if (uri.empty()) return local == "*" ? "*[namespace-uri()='']" : by_name(local);
        // From here the URI is a real one and needs a prefix in the query: with ns0 bound to it, a
        // becomes ns0:a and 1x becomes ns0:*[local-name()='1x'].
        const std::string prefix = bind(uri);
        if (local == "*") return cat({prefix, ":*"});
        if (is_ncname(local)) return cat({prefix, ":", local});
        return cat({prefix, ":*[local-name()=", literal(local), "]"});
    }

    // The XPath node test (possibly with a predicate) for a tag of the path.
    std::string element_test(std::string_view tag) {
        // Braces are examined before the colon because a URI often contains one.
        if (tag.starts_with('{')) {
            const std::size_t close = tag.find('}');
            if (close == std::string_view::npos) return by_name(tag);
            return qualified(tag.substr(1, close - 1), tag.substr(close + 1), tag);
        }
        const std::size_t colon = tag.find(':');
        if (colon != std::string_view::npos) {
            if (const std::string* uri = lookup(tag.substr(0, colon)))
                return qualified(*uri, tag.substr(colon + 1), tag);
            // Kept as written, and compared by name() so that the prefix
            // needs no declaration in the query.
            return cat({"*[name()=", literal(tag), "]"});
        }
        // The empty tag of a blank token is kept out, so that it still matches nothing under a
        // default namespace.
        if (!default_namespace_.empty() && !tag.empty()) return qualified(default_namespace_, tag, tag);
        return by_name(tag);
    }

    // The same for an attribute name; the default namespace never applies.
    std::string attribute_test(std::string_view name) {
        std::string_view uri, local;
        bool namespaced = false;
        if (name.starts_with('{')) {
            const std::size_t close = name.find('}');
            if (close != std::string_view::npos) {
                uri = name.substr(1, close - 1);
                local = name.substr(close + 1);
                namespaced = true;
            }
        } else if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
            if (const std::string* bound = lookup(name.substr(0, colon))) {
                uri = *bound;
                local = name.substr(colon + 1);
                namespaced = true;
            }
        } else if (is_ncname(name)) {
            return cat({"@", name});
        }
        // Whatever does not return in this block is compared by its written name: an undeclared
        // prefix as in xml:lang, a local part that is no plain name, and {*}, which is no wildcard
        // for attributes.
        if (namespaced && is_ncname(local)) {
            if (uri.empty()) return cat({"@", local});
            if (uri != "*") return cat({"@", bind(uri), ":", local});
        }
        return cat({"@*[name()=", literal(name), "]"});
    }

    // The reference is valid until the next step is added, as the vector may then move its
    // elements.
    Step& last_step() {
        // A predicate before any step filters the element itself.
        if (steps_.empty()) steps_.push_back({"self::node()", "*", false});
        return steps_.back();
    }

    void add_step(std::string_view separator, std::string test, bool child) {
        Step s;
        // The first step drops its separator, which keeps the query relative to the starting
        // element. The test is copied here before the next line moves it away.
        s.text = std::string(steps_.empty() ? std::string_view() : separator) + test;
        s.siblings = child ? std::move(test) : std::string("*");
        s.positional = child;
        steps_.push_back(std::move(s));
    }

    void step(const Token& token) {
        // Names and blank tokens both have an empty op; a blank one adds *[false()], so a / b
        // selects nothing.
        if (token.op.empty()) {
            add_step("/", element_test(token.tag), true);
        } else if (token.op == "*") {
            add_step("/", "*", true);
        } else if (token.op == ".") {
            add_step("/", "self::node()", false);
        } else if (token.op == "..") {
            // The star limits the result to elements, so the document node above the root element
            // is not selected.
            add_step("/", "parent::*", false);
        } else if (token.op == "//") {
            if (next_ == tokens_.size()) throw ElementPathError("invalid path");
            const Token& target = tokens_[next_++];
            // These remain child steps: XPath expands // to a descendant-or-self step followed by
            // a child step, so in a//b[2] the position is counted per parent.
            if (target.op == "*")
                add_step("//", "*", true);
            else if (target.op.empty())
                add_step("//", element_test(target.tag), true);
            else
                throw ElementPathError("invalid descendant");
        } else if (token.op == "[") {
            predicate();
        } else {
            throw ElementPathError("invalid path");
        }
    }

    void predicate() {
        // The signature spells the predicate's shape, with - for a name and ' for a literal. Each
        // token that is not blank also adds one part, so parts are indexed by token: [@x='v']
        // gives @-=' with x in parts[1] and v in parts[3].
        std::string signature;
        std::vector<std::string_view> parts;
        for (;;) {
            if (next_ == tokens_.size()) throw ElementPathError("invalid predicate");
            const Token& token = tokens_[next_++];
            if (token.op == "]") break;
            if (token.is_space()) continue;
            if (token.is_literal()) {
                signature += '\'';
                // Strips the quotes, which tokenize guarantees on both ends.
                parts.push_back(token.op.substr(1, token.op.size() - 2));
            } else {
                signature += token.op.empty() ? std::string_view("-") : token.op;
                parts.push_back(token.tag);
            }
        }
        Step& target = last_step();
        // Read before it is cleared: any predicate filters the step, so a later position must
        // count siblings. Thus a[@x][2] becomes a[@x][count(preceding-sibling::a)+1=2].
        const bool positional = target.positional;
        target.positional = false;
        bool negative = false;
        // A minus sign is allowed here so that [-1] reaches the position error instead of being
        // taken for a tag.
        const bool first_is_number = !parts.empty() && !whole_number(parts[0], false, negative).empty();
        std::string condition;
        if (signature == "@-") {
            condition = attribute_test(parts[1]);
        } else if (signature == "@-='" || signature == "@-!='") {
            condition = attribute_test(parts[1]) + (signature == "@-='" ? "=" : "!=") + literal(parts[3]);
        } else if (signature == "-" && !first_is_number) {
            condition = element_test(parts[0]);
        } else if (signature == ".='" || signature == ".!='") {
            condition = std::string(".") + (signature == ".='" ? "=" : "!=") + literal(parts[2]);
        } else if ((signature == "-='" || signature == "-!='") && !first_is_number) {
            // XPath compares a node-set by existence, so != holds as soon as one matching child
            // has a different text.
            condition = element_test(parts[0]) + (signature == "-='" ? "=" : "!=") + literal(parts[2]);
        } else if (signature == "-") {
            const std::string position = whole_number(parts[0], false, negative);
            if (negative || position == "0") throw ElementPathError("XPath position >= 1 expected");
            // ElementTree counts the element's position among its parent's
            // children of the same tag, whatever predicates came before.
            condition = positional ? position : cat({"count(preceding-sibling::", target.siblings, ")+1=", position});
        } else if (signature == "-()" || signature == "-()-") {
            if (parts[0] != "last") throw ElementPathError("unsupported function");
            std::string from_last = "0";
            if (signature == "-()-") {
                // A plus sign is accepted so that last()+1 gets the error about the sign. The
                // offset must be one token: last()-1 works, but a blank after the minus changes
                // the signature and is refused.
                from_last = whole_number(parts[2], true, negative);
                if (from_last.empty()) throw ElementPathError("unsupported expression");
                if (!negative || from_last == "0") throw ElementPathError("XPath offset from last() must be negative");
            }
            // Without usable positions, the elements still to follow are counted: last() means 0
            // of them and last()-1 means 1.
            if (positional)
                condition = from_last == "0" ? "last()" : cat({"last()-", from_last});
            else
                condition = cat({"count(following-sibling::", target.siblings, ")=", from_last});
        } else {
            // Reached for an empty predicate and for a number compared with a string, as in
            // [1='x'].
            throw ElementPathError("invalid predicate");
        }
        // Only text grows; siblings keeps the bare node test, so later counts ignore this filter.
        target.text += cat({"[", condition, "]"});
    }

    const NamespaceMap& prefixes_;
    std::string default_namespace_;
    NamespaceMap bindings_;
    std::vector<Token> tokens_;
    // Index of the first token not yet consumed; path, step and predicate all advance it.
    std::size_t next_ = 0;
    std::vector<Step> steps_;
};

}  // namespace

ElementPathQuery translate_element_path(std::string_view path, const NamespaceMap& prefixes) {
    return Translator(prefixes).path(path);
}

ElementPathQuery translate_element_iter(std::string_view tag, const NamespaceMap& prefixes) {
    return Translator(prefixes).iter(tag);
}

}  // namespace vantrove::xpath
