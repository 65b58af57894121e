/*
 * Reads and writes ISO 8601 instants and durations as nanosecond counts of local wall time from
 * the day daysFromCivil numbers 0 (1970-01-01). parseInstant records the precision, the number of
 * fractional digits and the zone text alongside the count, so formatInstant can write a computed
 * step in the same form; widenFor raises that form when a resolution needs finer fields.
 * parseDuration splits a period into months and exact nanoseconds, because months differ in
 * length. addMonths applies the month part, and monthIndex counts months.
 */
#include "ogc/dimension/iso8601.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vxdim {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at p.
bool fixed(const std::string& s, size_t& p, int n, int& v) {
    v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (p >= s.size() || !digit(s[p])) return false;
        v = v * 10 + (s[p] - '0');
    }
    return true;
}

// Rounds toward minus infinity: floorDiv(-1, kNsPerDay) is -1, so an instant before 1970 lands on
// the previous day with a positive time of day.
i128 floorDiv(i128 a, i128 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Howard Hinnant's days_from_civil and civil_from_days.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // January and February count as part of the previous year, so that a leap day falls at the end
    // of the shifted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Gregorian rule: 1900 is not a leap year and 2000 is.
bool leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
int monthDays(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

bool looksLikeInstant(const std::string& s) {
    size_t n = 0;
    while (n < s.size() && digit(s[n])) ++n;
    // Needs at least four digits followed by '-', 'T' or ':': "2000-01" matches, "2000" and
    // "12:30" do not.
    return n >= 4 && n < s.size() && (s[n] == '-' || s[n] == 'T' || s[n] == ':');
}

bool isBareYear(const std::string& s) { return s.size() == 4 && std::all_of(s.begin(), s.end(), digit); }

bool parseInstant(const std::string& s, Instant& out, std::string& why) {
    why = "malformed instant";
    Instant r;
    size_t p = 0;
    int y = 0, mo = 1, d = 1, h = 0, mi = 0, sec = 0;
    int64_t frac = 0;
    if (!fixed(s, p, 4, y)) return false;
    // A fifth digit straight after the year gets its own message instead of "malformed instant".
    if (p < s.size() && digit(s[p])) return why = "year out of range (0000-9999)", false;
    if (p < s.size() && s[p] == '-') {
        if (!fixed(s, ++p, 2, mo) || mo < 1 || mo > 12) return false;
        r.precision = Precision::Month;
        if (p < s.size() && s[p] == '-') {
            if (!fixed(s, ++p, 2, d) || d < 1 || d > monthDays(y, mo)) return false;
            r.precision = Precision::Day;
        }
    }
    // An hour is read only after a full date; "2000-01T10" leaves the 'T' unread and fails the end
    // check.
    if (r.precision == Precision::Day && p < s.size() && s[p] == 'T') {
        if (!fixed(s, ++p, 2, h) || h > 23) return false;
        r.precision = Precision::Hour;
        if (p < s.size() && s[p] == ':') {
            if (!fixed(s, ++p, 2, mi) || mi > 59) return false;
            r.precision = Precision::Minute;
            if (p < s.size() && s[p] == ':') {
                if (!fixed(s, ++p, 2, sec) || sec > 59) return false;
                r.precision = Precision::Second;
                if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
                    for (++p; p < s.size() && digit(s[p]); ++p) {
                        if (++r.digits > 9) return why = "more than nine fractional digits", false;
                        frac = frac * 10 + (s[p] - '0');
                    }
                    if (r.digits == 0) return false;
                    // Pads to nanoseconds: ".5" has one digit and becomes 500000000.
                    for (int i = r.digits; i < 9; ++i) frac *= 10;
                }
            }
        }
        // Zones only after a time: a date alone has no hour for them to shift.
        if (p < s.size()) {
            // The zone keeps the whole remaining text as written; any character other than 'Z',
            // '+' or '-' leaves p in place and fails the end check below.
            r.zone = s.substr(p);
            if (s[p] == 'Z') {
                ++p;
            } else if (s[p] == '+' || s[p] == '-') {
                const int sign = s[p++] == '-' ? -1 : 1;
                int oh = 0, om = 0;
                if (!fixed(s, p, 2, oh) || oh > 23) return false;
                const bool colon = p < s.size() && s[p] == ':';
                // The minutes are optional; "+02", "+0230" and "+02:30" are read, and p += colon
                // steps over the colon before the two digits.
                if ((colon || p < s.size()) && (!fixed(s, p += colon, 2, om) || om > 59)) return false;
                r.offsetSec = sign * (oh * 3600 + om * 60);
            }
        }
    }
    if (p != s.size()) return false;
    // local is the wall time as written; the offset stays in offsetSec and is not applied here.
    r.local = i128(daysFromCivil(y, mo, d)) * kNsPerDay + i128(h * 3600 + mi * 60 + sec) * kNsPerSec + frac;
    out = r;
    return true;
}

bool parseDuration(const std::string& s, Duration& out, std::string& why) {
    why = "unreadable resolution";
    Duration r;
    size_t p = 0;
    if (p < s.size() && s[p] == '-') r.negative = true, ++p;
    if (p >= s.size() || s[p++] != 'P') return false;
    static const std::string dateUnits = "YMWD", timeUnits = "HMS";
    bool time = false, any = false;
    size_t next = 0;  // designators must come in order
    while (p < s.size()) {
        if (s[p] == 'T') {
            // A 'T' must be followed by something, so "PT" alone is refused, as is a second 'T'.
            if (time || ++p >= s.size()) return false;
            time = true, next = 0;
            continue;
        }
        // Components saturate at 10^12: larger ones outrun any instant range anyway.
        int64_t whole = 0;
        i128 frac = 0, scale = 1;
        const size_t start = p;
        for (; p < s.size() && digit(s[p]); ++p) whole = std::min<int64_t>(whole * 10 + (s[p] - '0'), 1000000000000);
        if (p == start) return false;
        if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
            for (++p; p < s.size() && digit(s[p]); ++p) {
                // Allows at most 18 fractional digits, which keeps frac and scale inside i128.
                if (scale >= i128(1000000000000000000)) return why = "resolution finer than a nanosecond", false;
                frac = frac * 10 + (s[p] - '0'), scale *= 10;
            }
            if (scale == 1) return false;
        }
        if (p >= s.size()) return false;
        const std::string& units = time ? timeUnits : dateUnits;
        const size_t u = units.find(s[p++]);
        // next enforces the order of designators: "P1D2M" fails because M (index 1) comes after D
        // has set next to 4.
        if (u == std::string::npos || u < next) return false;
        next = u + 1, any = true;
        // Years and months go into the month count, which is applied by calendar later; fractions
        // of them cannot be turned into months.
        if (!time && u < 2) {
            if (scale != 1) return why = "fractional years or months", false;
            r.months += u == 0 ? whole * 12 : whole;
            continue;
        }
        // Entries 0 and 1 of dateNs are never read, because years and months leave the loop above.
        static const int64_t dateNs[] = {0, 0, 7 * 86400, 86400}, timeNs[] = {3600, 60, 1};
        const i128 unit = i128(time ? timeNs[u] : dateNs[u]) * kNsPerSec;
        // Example: "PT0.5S" has whole 0, frac 5, scale 10 and a unit of 10^9, giving 5·10^8 ns
        // exactly; a remainder would need a unit finer than a nanosecond.
        if (frac * unit % scale != 0) return why = "resolution finer than a nanosecond", false;
        r.exact += whole * unit + frac * unit / scale;
    }
    // "P" alone, or only a sign and "P", is refused.
    if (!any) return false;
    out = r;
    return true;
}

i128 addMonths(i128 local, i128 months) {
    const i128 day = floorDiv(local, kNsPerDay);
    const i128 tod = local - day * kNsPerDay;
    int64_t y;
    int m, d;
    civilFromDays(int64_t(day), y, m, d);
    // Beyond 10^13 months (far outside any instant) the result no longer matters: clamp.
    const i128 cap = i128(10000000000000);
    // Counts months from year 0. Example: 2000-01 plus 13 months gives 24013, which is 2001-02.
    const int64_t total = int64_t(std::max(-cap, std::min(cap, y * i128(12) + (m - 1) + months)));
    const int64_t y2 = int64_t(floorDiv(total, 12));
    const int m2 = int(total - y2 * 12) + 1;
    // The day is clamped to the target month: January 31 plus one month gives February 28, or 29
    // in a leap year.
    return i128(daysFromCivil(y2, m2, std::min(d, monthDays(y2, m2)))) * kNsPerDay + tod;
}

// Example: any instant in 2000-03 gives 2000·12+2 = 24002.
int64_t monthIndex(i128 local) {
    int64_t y;
    int m, d;
    civilFromDays(int64_t(floorDiv(local, kNsPerDay)), y, m, d);
    return y * 12 + m - 1;
}

void widenFor(const Duration& d, Instant& form) {
    Precision need = Precision::Year;
    int digits = 0;
    const i128 sec = kNsPerSec;
    // Example: an exact part of 1.5 s leaves 500000000 ns, and stripping the trailing zeros keeps
    // 1 digit. PT6H needs Hour, P1M needs Month, and P1Y needs only Year.
    if (d.exact % sec != 0) {
        need = Precision::Second;
        digits = 9;
        for (int64_t ns = int64_t(d.exact % sec); ns % 10 == 0; ns /= 10) --digits;
    } else if (d.exact % (60 * sec) != 0) {
        need = Precision::Second;
    } else if (d.exact % (3600 * sec) != 0) {
        need = Precision::Minute;
    } else if (d.exact % kNsPerDay != 0) {
        need = Precision::Hour;
    } else if (d.exact != 0) {
        need = Precision::Day;
    } else if (d.months % 12 != 0) {
        need = Precision::Month;
    }
    // Only ever widens: a form already finer than the resolution needs keeps its precision and
    // digits.
    form.precision = std::max(form.precision, need);
    form.digits = std::max(form.digits, digits);
}

std::string formatInstant(i128 local, const Instant& form) {
    const i128 day = floorDiv(local, kNsPerDay);
    const int64_t tod = int64_t(local - day * kNsPerDay);
    int64_t y;
    int m, d;
    civilFromDays(int64_t(day), y, m, d);
    const int64_t secs = tod / kNsPerSec;
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
    const int fields[] = {m, d, int(secs / 3600), int(secs / 60 % 60), int(secs % 60)};
    static const char seps[] = "--T::";
    // The precision value serves as the number of fields written after the year, each with its
    // separator from seps; Year writes the year alone.
    for (int i = 0; i < int(form.precision); ++i) n += std::snprintf(buf + n, sizeof buf - n, "%c%02d", seps[i], fields[i]);
    if (form.precision == Precision::Second && form.digits > 0) {
        char f[16];
        // All nine nanosecond digits are printed, then cut to form.digits, so the fraction is
        // truncated and never rounded.
        std::snprintf(f, sizeof f, "%09lld", static_cast<long long>(tod % kNsPerSec));
        n += std::snprintf(buf + n, sizeof buf - n, ".%.*s", form.digits, f);
    }
    // A wall time keeps the zone it was written in; a date alone never has one.
    return std::string(buf, size_t(n)) + (form.precision >= Precision::Hour ? form.zone : std::string());
}

i128 nowUtc() {
    using namespace std::chrono;
    // system_clock time since its epoch in nanoseconds, on the same 1970-01-01 scale as local.
    return i128(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace vxdim
