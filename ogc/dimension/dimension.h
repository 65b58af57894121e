#pragma once
// A dimension a WMS or WMTS layer offers beside its two spatial axes (time, elevation or any
// named one) and the values it takes. One model for WMS 1.1.1 (Dimension + Extent), 1.3.0
// (Dimension) and WMTS (Dimension with Value elements).
//
// The values are kept as the service wrote them: a list of items, each a single value or an
// interval "start/end/resolution" (ISO 8601 instants and periods for time, numbers otherwise).
// An interval is never expanded: its values are counted and addressed by index, so a
// one-minute series over ten years costs no more memory than a single value.
#include <cstdint>
#include <memory>
#include <vector>

#include "vx/export.h"
#include "vx/string.h"

class VX_EXPORT VxDimension {
public:
    VxString name;  // as the service writes it ("time", "elevation", "Time", "band")
    VxString units;
    VxString unitSymbol;
    VxString defaultValue;
    bool multipleValues = false;
    bool nearestValue = false;  // the service answers the nearest offered value
    bool current = false;       // the service takes "current" for the latest time

    // Replaces the values with those of a list text as written in capabilities (items apart
    // by commas; surrounding white space and empty items ignored). Throws VxXDimensionValue
    // naming the item and what is wrong with it (a malformed instant or number, a
    // negative or unreadable resolution (a zero one makes a continuous range), an end before its start, an "R/" repeating interval,
    // a time mixed with a number), leaving the values as they were. Instants run over years
    // 0000-9999 to the nanosecond, numbers below 1e19 to 18 decimals. "current" or "present"
    // as an interval end (or alone) stands for now, read each time the values are used. A bare
    // four-digit item is a year when the dimension is named "time", has ISO 8601 units or lists
    // another instant, and a number otherwise: set name and units first.
    void values(const VxString& list);
    // Adds one item (a WMTS Value element); throws as values() does.
    void addValue(const VxString& item);
    // The items as written, in order.
    const std::vector<VxString>& items() const { return items_; }

    // True when every item is an ISO 8601 instant or a time interval.
    bool isTime() const;
    // How many values the items offer, counted without expanding them; saturates at
    // UINT64_MAX. An interval without a resolution offers any value between its ends and
    // counts as its two ends (one when they are equal); one ending at "current" that starts
    // after now counts nothing yet.
    uint64_t count() const;
    // The index-th value (0-based, in item order); empty past the end. A single value and
    // the ends of an interval without resolution are written as the item writes them; a step
    // of an interval as its start (same precision, same zone suffix, the wall time in that
    // zone), made finer when the resolution needs it ("2000-01-01/2000-01-02/PT6H" writes
    // hours), numbers in their shortest exact decimal form.
    VxString value(uint64_t index) const;
    // True when value is one of the offered values (instants compared as instants, numbers
    // as numbers, anything else as text); an interval without resolution offers its range.
    // "current" is offered when the current flag is set.
    bool offers(const VxString& value) const;
    // The offered value nearest to value (instants by time, numbers by size; ties go to the
    // earlier); empty when value cannot be read or nothing is offered. Inside an interval
    // without resolution that is value itself; "current" stays "current" with the flag set.
    VxString nearest(const VxString& value) const;

    struct Item;  // parsed form of one item (item.h)

private:
    std::vector<VxString> items_;
    std::vector<std::shared_ptr<const Item>> parsed_;
};
