/*
 * Converts decimal text to and from the fixed-point i128 form that has kDecimals fractional
 * digits. parseNumber collects the significant digits and a power of ten, adds any exponent,
 * checks the range and then scales. formatNumber splits the value into its whole part and fraction
 * and prints it with no trailing zeros.
 */
#include "ogc/dimension/decimal.h"

#include <algorithm>

namespace vxdim {

bool parseNumber(const std::string& s, i128& out, std::string& why) {
    why.clear();
    size_t p = 0;
    const bool negative = p < s.size() && s[p] == '-';
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
    std::string digits;  // significant digits, the last one worth 10^power
    int64_t power = 0;
    bool any = false, point = false;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            any = true;
            // Leading zeros are dropped, but each digit after the point still lowers power.
            // Example: "0.05" gives digits "5" and power -2.
            if (!digits.empty() || c != '0') digits += c;
            if (point) --power;
        } else {
            break;
        }
    }
    if (!any) return false;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        size_t q = p + 1;
        const bool expNegative = q < s.size() && s[q] == '-';
        if (q < s.size() && (s[q] == '-' || s[q] == '+')) ++q;
        int64_t e = 0;
        const size_t start = q;
        // The exponent is capped at 100000 so that e*10 cannot overflow; any capped value then
        // fails the range test anyway.
        for (; q < s.size() && s[q] >= '0' && s[q] <= '9'; ++q) e = std::min<int64_t>(e * 10 + (s[q] - '0'), 100000);
        if (q == start) return false;
        power += expNegative ? -e : e;
        p = q;
    }
    if (p != s.size()) return false;
    while (!digits.empty() && digits.back() == '0') digits.pop_back(), ++power;
    if (digits.empty()) return out = 0, true;
    if (int64_t(digits.size()) + power > 19 || power < -kDecimals) return why = "number out of range", false;
    i128 v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    for (int64_t i = power; i > -kDecimals; --i) v *= 10;
    out = negative ? -v : v;
    return true;
}

std::string formatNumber(i128 value) {
    const bool negative = value < 0;
    i128 a = negative ? -value : value;
    i128 unit = 1;
    for (int i = 0; i < kDecimals; ++i) unit *= 10;
    i128 whole = a / unit, frac = a % unit;
    std::string s;
    // The do-while writes at least one digit, so a whole part of zero prints "0".
    do s.insert(s.begin(), char('0' + int(whole % 10))), whole /= 10; while (whole != 0);
    if (frac != 0) {
        std::string f(kDecimals, '0');
        for (int i = kDecimals - 1; i >= 0; --i, frac /= 10) f[size_t(i)] = char('0' + int(frac % 10));
        // Example: a fraction of 25·10^16 fills f with "25" followed by sixteen zeros, and the
        // trim leaves ".25".
        s += '.' + f.substr(0, f.find_last_not_of('0') + 1);
    }
    return negative ? '-' + s : s;
}

}  // namespace vxdim
