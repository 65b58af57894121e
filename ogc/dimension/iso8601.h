#pragma once
// ISO 8601 instants and durations as dimension values write them, with civil-calendar
// arithmetic of our own (days from civil), so that years 0000-9999 and nanoseconds work
// without time_t or a time zone database. Times are nanosecond counts in __int128: no count
// a dimension can reach comes near its range, so sums and products need no overflow checks.
#include <cstdint>
#include <string>

namespace vxdim {

using i128 = __int128;
constexpr int64_t kNsPerSec = 1000000000;
constexpr i128 kNsPerDay = i128(86400) * kNsPerSec;

// The last field an instant writes.
enum class Precision { Year, Month, Day, Hour, Minute, Second };

struct Instant {
    i128 local = 0;      // ns since 1970-01-01T00:00 of the wall time as written
    int offsetSec = 0;   // east of UTC; an instant without zone is UTC
    std::string zone;    // the zone as written ("", "Z", "+02:00"), repeated on output
    Precision precision = Precision::Year;
    int digits = 0;      // fractional second digits written
    i128 utc() const { return local - i128(offsetSec) * kNsPerSec; }
};

// A calendar part (months, the length of which varies) and an exact part.
struct Duration {
    int64_t months = 0;
    i128 exact = 0;  // ns
    bool negative = false;
    bool zero() const { return months == 0 && exact == 0; }
};

// True when text can only be meant as an instant (four or more digits, then '-', 'T' or ':');
// a bare four-digit year is not, as it reads as a number too.
bool looksLikeInstant(const std::string& text);
// True for a bare four-digit text, a year or a number.
bool isBareYear(const std::string& text);
// Read text; on failure return false and say why.
bool parseInstant(const std::string& text, Instant& out, std::string& why);
bool parseDuration(const std::string& text, Duration& out, std::string& why);

// Wall time plus a number of months, the day clamped to the end of the month reached.
i128 addMonths(i128 local, i128 months);
// Months since year 0 of a wall time.
int64_t monthIndex(i128 local);
// Widens form so that steps of d show (a PT1H step from a date writes hours).
void widenFor(const Duration& d, Instant& form);
// The wall time written with the precision, digits and zone of form.
std::string formatInstant(i128 local, const Instant& form);
// Now, in ns since 1970 UTC.
i128 nowUtc();

}  // namespace vxdim
