/*
 * Static text helpers over VxString: splitting on a set of separator characters, parsing and
 * printing numbers in the classic locale so the decimal point is always '.', case-insensitive
 * equality, and a short summary of a list of names.
 */
#include "vx/stringutils.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

std::vector<VxString> VxStringUtils::split(const VxString& s, const char* seps, bool skipEmpty) {
    std::vector<VxString> out;
    const std::string& t = s.str();
    std::string cur;
    for (char c : t) {
        // A separator ends the current piece even when it is empty, so "a,,b" with skipEmpty false
        // gives "a", "", "b"; an empty input then gives one empty piece.
        if (std::char_traits<char>::find(seps, std::char_traits<char>::length(seps), c)) {
            if (!cur.empty() || !skipEmpty) out.emplace_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty() || !skipEmpty) out.emplace_back(cur);
    return out;
}

double VxStringUtils::atof(const VxString& s, bool& ok) {
    std::istringstream in(s.str());
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    ok = !in.fail();
    return ok ? v : 0.0;
}

double VxStringUtils::atof(const VxString& s) {
    bool ok;
    return atof(s, ok);
}

int64_t VxStringUtils::atoi64(const VxString& s) {
    // errno is reset first so ERANGE reports only this call's overflow, which is turned into 0
    // rather than the clamped limit; text with no digits also gives 0.
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : v;
}

VxString VxStringUtils::itoa(int64_t v) { return VxString(std::to_string(v)); }

bool VxStringUtils::isEqualIgnoreCase(const VxString& a, const VxString& b) {
    return a.compare(b, true) == 0;
}

VxString VxStringBuilder::fixed(double v, int decimals) {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    o.setf(std::ios::fixed);
    o.precision(decimals);
    o << v;
    return VxString(o.str());
}

VxString VxStringUtils::someOf(const std::vector<VxString>& names) {
    std::vector<VxString> unique;
    for (const VxString& n : names)
        if (!n.isEmpty() && std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    if (unique.empty()) return "none";
    // Up to four names are all listed; from five on, three are shown and the rest counted, so six
    // names give "a, b, c and 3 more".
    const size_t shown = unique.size() <= 4 ? unique.size() : 3;
    VxString text = unique[0];
    for (size_t i = 1; i < shown; ++i) text += (i + 1 == unique.size() ? " and " : ", ") + unique[i];
    if (shown < unique.size()) text += " and " + itoa(int64_t(unique.size() - shown)) + " more";
    return text;
}
