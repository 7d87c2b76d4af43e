/*
 * Supplies the engine-neutral helpers the header declares: Windows-1252 case folding, a tokenizer
 * that recognises only the sorted-select statement, the ORDER BY value order, and connect-string
 * password lookup. names_equal and compare_values both go through fold, so changing fold changes
 * name matching and text sort order together. parse_sorted_select drives Tokens strictly left to
 * right. Every Tokens call first skips whitespace and advances only on a match.
 */
#include "platform/database.h"

#include <cctype>

namespace tktsrv::db {

namespace {

// Windows-1252 lower case: ASCII letters, Latin-1 letters (not × and ÷) and
// the few letters in 0x80-0x9F that have a case pair.
unsigned char fold(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    // 0xC0-0xDE maps to 0xE0-0xFE; 0xD7 is skipped because it has no lower-case pair, and 0xDF (ß)
    // lies outside the range.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    // These pairs differ by 0x10, except Ÿ, whose lower case is 0xFF.
    switch (c) {
        case 0x8A:
            return 0x9A;  // Š
        case 0x8C:
            return 0x9C;  // Œ
        case 0x8E:
            return 0x9E;  // Ž
        case 0x9F:
            return 0xFF;  // Ÿ
        default:
            return c;
    }
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A tiny tokenizer for the one statement shape engines must take.
class Tokens {
public:
    explicit Tokens(std::string_view s) : s_(s) {}
    void skip() {
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    }
    bool at_end() {
        skip();
        return pos_ == s_.size();
    }
    bool keyword(std::string_view kw) {
        skip();
        // Cannot underflow: skip never moves pos_ past the end.
        if (s_.size() - pos_ < kw.size())
            return false;
        if (!names_equal(s_.substr(pos_, kw.size()), kw))
            return false;
        std::size_t end = pos_ + kw.size();
        // A keyword must be followed by whitespace, ';' or the end, so "SELECT*" and "FROM[t]"
        // without a space are rejected.
        if (end < s_.size() && !is_space(s_[end]) && s_[end] != ';')
            return false;
        pos_ = end;
        return true;
    }
    bool symbol(char c) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A plain or [bracketed] identifier.
    std::optional<std::string> name() {
        skip();
        if (pos_ >= s_.size())
            return std::nullopt;
        if (s_[pos_] == '[') {
            std::size_t close = s_.find(']', pos_ + 1);
            // Unclosed brackets and empty "[]" give no name. Bracket contents, spaces included,
            // are taken verbatim.
            if (close == std::string_view::npos || close == pos_ + 1)
                return std::nullopt;
            std::string n(s_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
            return n;
        }
        std::size_t start = pos_;
        while (pos_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[pos_]);
            // Bytes from 0x80 up count as name characters, so accented Windows-1252 names need no
            // brackets.
            if (!(std::isalnum(c) || c == '_' || c >= 0x80))
                break;
            ++pos_;
        }
        if (pos_ == start)
            return std::nullopt;
        return std::string(s_.substr(start, pos_ - start));
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Ranks order mixed types as Null < numeric < text < binary, whatever the values are.
int rank(const Value& v) {
    if (std::holds_alternative<Null>(v))
        return 0;
    if (std::holds_alternative<std::string>(v))
        return 2;
    if (std::holds_alternative<Binary>(v))
        return 3;
    return 1;  // numbers, dates and booleans compare by value
}

double number(const Value& v) {
    if (auto* b = std::get_if<bool>(&v))
        return *b ? -1.0 : 0.0;  // Access True is -1
    if (auto* i = std::get_if<std::int32_t>(&v))
        return *i;
    if (auto* d = std::get_if<double>(&v))
        return *d;
    if (auto* c = std::get_if<Currency>(&v))
        return static_cast<double>(c->ten_thousandths) / 10000.0;
    if (auto* t = std::get_if<DateTime>(&v))
        return static_cast<double>(t->seconds()) / 86400.0;
    return 0.0;
}

}  // namespace

std::string connect_password(std::string_view connect) {
    std::size_t pos = 0;
    // Using <= lets the final part after the last ';' be examined. For "MS Access;pwd=abc", the
    // second part yields "abc". The first pwd= wins, and its value is not trimmed.
    while (pos <= connect.size()) {
        std::size_t end = connect.find(';', pos);
        if (end == std::string_view::npos)
            end = connect.size();
        std::string_view part = connect.substr(pos, end - pos);
        while (!part.empty() && is_space(part.front())) part.remove_prefix(1);
        if (part.size() >= 4 && names_equal(part.substr(0, 4), "pwd=")) {
            return std::string(part.substr(4));
        }
        pos = end + 1;
    }
    return {};
}

bool names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

int compare_values(const Value& a, const Value& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return 0;
    if (ra == 1) {
        double x = number(a), y = number(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // ra is 2 (text) or 3 (binary) here; only text bytes are folded.
    const std::string& x = ra == 2 ? std::get<std::string>(a) : std::get<Binary>(a).bytes;
    const std::string& y = ra == 2 ? std::get<std::string>(b) : std::get<Binary>(b).bytes;
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto cx = static_cast<unsigned char>(x[i]), cy = static_cast<unsigned char>(y[i]);
        if (ra == 2) {
            cx = fold(cx);
            cy = fold(cy);
        }
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    // When one value is a prefix of the other, the shorter sorts first, so "ab" < "ABC".
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

std::optional<SortedSelect> parse_sorted_select(std::string_view sql) {
    Tokens t(sql);
    SortedSelect out;
    if (!t.keyword("SELECT") || !t.symbol('*') || !t.keyword("FROM"))
        return std::nullopt;
    auto table = t.name();
    if (!table)
        return std::nullopt;
    out.table = *table;
    if (!t.keyword("ORDER") || !t.keyword("BY"))
        return std::nullopt;
    auto column = t.name();
    if (!column)
        return std::nullopt;
    out.order_column = *column;
    if (t.keyword("DESC")) {
        out.descending = true;
    } else {
        // A trailing ASC is consumed if present; its absence is also accepted.
        t.keyword("ASC");
    }
    // One optional semicolon is allowed; anything left after it makes the statement unsupported.
    t.symbol(';');
    if (!t.at_end())
        return std::nullopt;
    return out;
}

}  // namespace tktsrv::db
