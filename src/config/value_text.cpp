/*
 * Turns a database Value into text by visiting whichever alternative it holds. A Currency is
 * written from its exact ten-thousandths, and the rvalue overload moves a string out instead of
 * copying it.
 */
#include "config/value_text.h"

#include <cstdlib>

#include "platform/vbtext.h"

namespace tktsrv {
namespace {

// A Currency keeps four decimals exactly; its text drops trailing zeros.
std::string currency_text(Currency c, const Regional& regional) {
    std::int64_t v = c.ten_thousandths;
    bool negative = v < 0;
    // Written as -(v + 1) + 1 so that the most negative value is negated without overflowing.
    std::uint64_t a = negative ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    std::string out = (negative ? "-" : "") + std::to_string(a / 10000);
    std::string frac = std::to_string(a % 10000);
    // For -12500 the whole part is "-1" and the fraction "2500" trims to "25", giving "-1.25" with
    // a point separator; 30000 gives just "3".
    frac.insert(0, 4 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) out += regional.decimal_separator + frac;
    return out;
}

}  // namespace

std::string value_text(const Value& value, const Regional& regional) {
    struct Visitor {
        const Regional& r;
        std::string operator()(const Null&) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int32_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return vb::double_text(d, r); }
        std::string operator()(const Currency& c) const { return currency_text(c, r); }
        std::string operator()(const DateTime& d) const { return vb::date_text(d, r); }
        std::string operator()(const std::string& s) const { return s; }
        // The bytes are returned as they are, with no conversion.
        std::string operator()(const Binary& b) const { return b.bytes; }
    };
    return std::visit(Visitor{regional}, value);
}

std::string value_text(Value&& value, const Regional& regional) {
    // Text is already its own text: moved out, not copied.
    if (auto* s = std::get_if<std::string>(&value))
        return std::move(*s);
    return value_text(static_cast<const Value&>(value), regional);
}

}  // namespace tktsrv
