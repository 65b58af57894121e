/*
 * Turns one dimension item's text into an Item and answers questions about it without expanding
 * intervals. parse splits the text on '/', decides between time, number and plain text, and stores
 * start and end as keys: UTC nanoseconds or fixed-point numbers. It also keeps the start's written
 * form for output. keyAt, value and count address values by index, and floorIndex maps a key back
 * to an index; offers and nearest build on these through a Query, which carries every reading of
 * the asked text. An item ending in "current" or "present" reads the clock on each call, so its
 * answers follow the time of the call.
 */
#include "ogc/dimension/item.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ogc/dimension/decimal.h"
#include "ogc/errors.h"

using namespace vxdim;

namespace {

// Every parse error goes through here, so each one carries the whole item text as well as a
// reason.
[[noreturn]] void fail(const std::string& item, const std::string& reason) {
    throw VxXDimensionValue("dimension", __LINE__, item, reason);
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Splits on every '/' and trims each part, so "a//b" yields an empty middle part and a text
// without '/' yields one part.
std::vector<std::string> parts(const std::string& item) {
    std::vector<std::string> out;
    size_t b = 0;
    for (size_t e; (e = item.find('/', b)) != std::string::npos; b = e + 1) out.push_back(trim(item.substr(b, e - b)));
    out.push_back(trim(item.substr(b)));
    return out;
}

// Counts a text as numeric when parseNumber reads it or rejects it with a reason; parse treats an
// empty reason as meaning the text is no number at all.
bool isNumber(const std::string& s) {
    i128 n;
    std::string why;
    return parseNumber(s, n, why) || !why.empty();
}

// An interval end as an instant; a number there means the interval mixes kinds.
Instant instant(const std::string& item, const std::string& part) {
    Instant in;
    std::string why;
    // A number standing where an instant belongs gets the mixed-kinds message instead of the
    // instant parser's reason.
    if (!parseInstant(part, in, why)) fail(item, isNumber(part) ? "mixes a time and a number" : why + " \"" + part + "\"");
    return in;
}

// Uses parseNumber's own reason when it gives one, else a generic message quoting the part.
i128 number(const std::string& item, const std::string& part) {
    i128 n;
    std::string why;
    if (!parseNumber(part, n, why)) fail(item, why.empty() ? "malformed number \"" + part + "\"" : why);
    return n;
}

}  // namespace

namespace vxdim {

bool isNowWord(const std::string& s) {
    std::string l = s;
    for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
    return l == "current" || l == "present";
}

// A third part starting with "P" or "-P" is a duration, so it makes the item a time interval even
// when both ends are bare years, as in "2000/2010/P1Y".
bool mentionsInstant(const std::string& item) {
    const std::vector<std::string> ps = parts(item);
    return std::any_of(ps.begin(), ps.end(), [](const std::string& p) { return looksLikeInstant(p); }) ||
           (ps.size() == 3 && !ps[2].empty() && (ps[2][0] == 'P' || ps[2].compare(0, 2, "-P") == 0));
}

// Keeps every reading that succeeds, so one text can be both a time and a number; a now word takes
// the clock once, here.
Query::Query(const std::string& t) : text(trim(t)) {
    Instant in;
    std::string why;
    if (isNowWord(text)) {
        isTime = true, time = nowUtc();
    } else if (parseInstant(text, in, why)) {
        isTime = true, time = in.utc();
    }
    // The number reading is tried even after a time reading has succeeded.
    isNumber = parseNumber(text, number, why);
}

}  // namespace vxdim

VxDimension::Item VxDimension::Item::parse(const std::string& text, bool timeContext) {
    Item it;
    it.text = text;
    const std::vector<std::string> ps = parts(text);
    // In a time context a bare four-digit part counts as a year; elsewhere such a part stays a
    // number.
    auto timePart = [&](const std::string& p) { return looksLikeInstant(p) || (timeContext && isBareYear(p)); };
    // A single value is tried as a now word, then an instant, then a number; a text that
    // parseNumber rejects with a reason throws instead of falling back to Text.
    if (ps.size() == 1) {
        std::string why;
        if (isNowWord(text)) {
            it.kind = Time, it.now = true;
        } else if (timePart(text)) {
            it.kind = Time, it.form = instant(text, text), it.start = it.form.utc();
        } else if (parseNumber(text, it.start, why)) {
            it.kind = Number;
        } else if (!why.empty()) {
            fail(text, why);
        }
        return it;
    }
    if (!ps[0].empty() && (ps[0][0] == 'R' || ps[0][0] == 'r')) fail(text, "repeating intervals (R/) are not supported");
    if (ps.size() > 3) fail(text, "an interval has at most three parts (start/end/resolution)");
    for (const std::string& p : ps)
        if (p.empty()) fail(text, "empty interval part");
    // A zero resolution ("0", "P", "PT0S") marks a continuous range, as WMS 1.3.0 has it and
    // as deegree writes one ("0/3500/0", ".../P"); only a negative one is wrong.
    it.interval = true, it.stepped = ps.size() == 3 && ps[2] != "P";
    it.startText = ps[0], it.endText = ps[1];
    // The interval is a time interval when any part must be an instant, the third part is a
    // duration, either end is a year in a time context, or the end is a now word; "0/100/5" stays
    // numeric.
    const bool time = mentionsInstant(text) || timePart(ps[0]) || timePart(ps[1]) || isNowWord(ps[1]);
    if (time) {
        it.kind = Time;
        // A now word may stand only as the end; the start must be fixed.
        if (isNowWord(ps[0])) fail(text, "\"" + ps[0] + "\" only as an interval end");
        it.form = instant(text, ps[0]);
        it.start = it.form.utc();
        it.now = isNowWord(ps[1]);
        if (!it.now) {
            it.end = instant(text, ps[1]).utc();
            if (it.end < it.start) fail(text, "end before start");
        }
        if (it.stepped) {
            std::string why;
            // A resolution that fails as a duration but reads as a number gets the mixed-kinds
            // message, as the ends do.
            if (!parseDuration(ps[2], it.period, why)) fail(text, isNumber(ps[2]) ? "mixes a time and a number" : why);
            if (it.period.negative && !it.period.zero()) fail(text, "negative resolution");
            // A zero period leaves the range continuous. Otherwise form is widened once, here, so
            // every value formatted later writes the step's finest field.
            if (it.period.zero()) it.stepped = false;
            else widenFor(it.period, it.form);
        }
    } else {
        // Numeric intervals compare fixed-point keys directly; a step of 0 makes the range
        // continuous, like a zero duration.
        it.kind = Number;
        it.start = number(text, ps[0]);
        it.end = number(text, ps[1]);
        if (it.end < it.start) fail(text, "end before start");
        if (it.stepped) {
            it.step = number(text, ps[2]);
            if (it.step < 0) fail(text, "negative resolution");
            if (it.step == 0) it.stepped = false;
        }
    }
    return it;
}

// A now end is read from the clock on every call, so count, offers and nearest on such an item
// change with the time.
vxdim::i128 VxDimension::Item::endKey() const { return now ? nowUtc() : end; }

// Months are added to the start's wall time for each k, not step by step. From 2000-01-31 with
// P1M, index 1 is 2000-02-29 and index 2 is 2000-03-31, not the 29th.
vxdim::i128 VxDimension::Item::localAt(i128 k) const {
    const i128 base = period.months ? addMonths(form.local, k * period.months) : form.local;
    return base + k * period.exact;
}

// A single value gives its start, or now. A continuous range gives start for index 0 and the end
// for any other index. Stepped time values are built in wall time, then shifted into UTC by the
// start's zone offset.
vxdim::i128 VxDimension::Item::keyAt(i128 k) const {
    if (!interval) return now ? nowUtc() : start;
    if (!stepped) return k == 0 ? start : endKey();
    if (kind == Number) return start + k * step;
    return localAt(k) - i128(form.offsetSec) * kNsPerSec;
}

// x is at least start, so integer division rounds down. With start 0, step 5 and x 12, the result
// is 2. A stepped item never has a zero divisor.
vxdim::i128 VxDimension::Item::floorIndex(i128 x) const {
    const i128 span = x - start;
    if (kind == Number) return span / step;
    if (period.months == 0) return span / period.exact;
    // Month steps have no fixed length: bound the index by months (and by the exact part),
    // then bisect, each probe computed from the start.
    const i128 offset = i128(form.offsetSec) * kNsPerSec;
    // x plus the offset turns the UTC key back into wall time in the start's zone. The month
    // distance divided by the month step bounds the index. From 2000-01-31 by P1M with x on
    // 2000-03-15, hi is 2; keyAt(2) is 03-31, past x, so the bisection settles on 1.
    i128 hi = (monthIndex(x + offset) - monthIndex(form.local)) / period.months, lo = 0;
    if (period.exact) hi = std::min(hi, span / period.exact);
    while (lo < hi) {
        // Rounding mid up makes "lo = mid" always move forward, so the loop ends when lo meets hi.
        const i128 mid = lo + (hi - lo + 1) / 2;
        if (keyAt(mid) <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

vxdim::i128 VxDimension::Item::count() const {
    if (!interval) return 1;
    const i128 e = endKey();
    // Only a now end can fall before start here, because parse rejects a fixed end before start.
    if (e < start) return 0;  // ends at "current" and starts later
    // A continuous range counts as its two ends, or as one end when start equals end. A stepped
    // range counts every step up to the end, e.g. 0/10/5 gives 3.
    return !stepped ? (e == start ? 1 : 2) : floorIndex(e) + 1;
}

std::string VxDimension::Item::value(i128 k) const {
    // Any index out of range gives an empty string, including every index of an empty range that
    // ends at now.
    if (k < 0 || k >= count()) return std::string();
    if (!interval) return text;
    if (!stepped) return k == 0 ? startText : endText;
    if (kind == Number) return formatNumber(start + k * step);
    return formatInstant(localAt(k), form);
}

// x receives the reading that matches the item's kind; Text items accept no query.
bool VxDimension::Item::accepts(const Query& q, i128& x) const {
    if (kind == Time && q.isTime) return x = q.time, true;
    if (kind == Number && q.isNumber) return x = q.number, true;
    return false;
}

bool VxDimension::Item::offers(const Query& q) const {
    // A Text item matches only its exact text. A lone now item matches only a now word in any
    // case, since its key moves with the clock.
    if (kind == Text || (now && !interval)) return kind == Text ? q.text == text : isNowWord(q.text);
    i128 x;
    if (!accepts(q, x)) return false;
    if (!interval) return x == start;
    if (x < start || x > endKey()) return false;
    // Inside a stepped range a value is offered only when it lands on a step, that is, when the
    // key at its floored index equals x.
    return !stepped || keyAt(floorIndex(x)) == x;
}

bool VxDimension::Item::nearest(const Query& q, i128& dist, i128& key, std::string& out) const {
    // A Text item answers only its own exact text, at distance 0 and key 0.
    if (kind == Text) return q.text == text && (dist = 0, key = 0, out = text, true);
    i128 x;
    const i128 n = count();
    if (!accepts(q, x) || n == 0) return false;
    if (!interval) {
        key = keyAt(0), out = text;
    } else if (!stepped) {
        const i128 e = endKey();
        // x is clamped into the range. An x strictly inside answers with the asked text itself; an
        // x at or beyond an end answers with that end as written.
        key = std::max(start, std::min(e, x));
        out = key == start ? startText : key == e ? endText : q.text;
    } else {
        // An x before start maps to index 0 and an x past the end to the last index. Then the next
        // step replaces it only when it is strictly closer.
        i128 k = x <= start ? 0 : std::min(floorIndex(x), n - 1);
        // Ties go to the earlier value.
        if (k + 1 < n && x > keyAt(k) && keyAt(k + 1) - x < x - keyAt(k)) ++k;
        key = keyAt(k), out = value(k);
    }
    dist = key > x ? key - x : x - key;
    return true;
}
