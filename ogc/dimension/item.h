#pragma once
// One parsed dimension item: a single value or an interval, never expanded. Values are
// addressed by index and compared through a key: ns since 1970 UTC for instants, the
// fixed-point decimal for numbers.
#include <string>

#include "ogc/dimension/dimension.h"
#include "ogc/dimension/iso8601.h"

namespace vxdim {

// A value asked about, read every way it can be ("2000" is a year and a number).
struct Query {
    std::string text;
    bool isTime = false, isNumber = false;
    i128 time = 0, number = 0;
    explicit Query(const std::string& text);
};

// "current" or "present", any case: the latest time, read as now whenever it is used.
bool isNowWord(const std::string& text);
// True when some part of an item can only be an instant (so bare years in the list are years).
bool mentionsInstant(const std::string& item);

}  // namespace vxdim

struct VxDimension::Item {
    using i128 = vxdim::i128;
    enum Kind { Text, Number, Time } kind = Text;
    std::string text;                // trimmed, as written
    std::string startText, endText;  // interval ends as written
    bool interval = false, stepped = false;
    bool now = false;                // the end (or the single value) is "current"/"present"
    i128 start = 0, end = 0, step = 0;  // keys; step for numbers only
    vxdim::Instant form;             // start as written, widened for the step
    vxdim::Duration period;

    // Parses one trimmed item; bare four-digit parts read as years when timeContext.
    // Throws VxXDimensionValue.
    static Item parse(const std::string& text, bool timeContext);

    i128 count() const;
    std::string value(i128 index) const;
    bool offers(const vxdim::Query& q) const;
    // The nearest value: its distance to q, key and text; false when the item cannot answer q.
    bool nearest(const vxdim::Query& q, i128& dist, i128& key, std::string& out) const;

private:
    bool accepts(const vxdim::Query& q, i128& x) const;
    i128 endKey() const;
    i128 keyAt(i128 k) const;
    i128 localAt(i128 k) const;
    // The largest index whose value is at or before x (x at or after the start).
    i128 floorIndex(i128 x) const;
};
