// Dimension values: parsing, calendar steps, offers/nearest, malformed items, huge intervals.
// Every expected value below is worked out by hand from the calendar.
#include <gtest/gtest.h>
#include <chrono>
#include <string>

#include "ogc/dimension/dimension.h"
#include "ogc/errors.h"

namespace {

// Builds a dimension from a whole list through values(); every table below goes through this.
VxDimension dim(const char* list) { VxDimension d; d.values(list); return d; }

// Each list's count and k-th value; last (its final value, then nothing) and time are checked when given.
struct ParseRow { const char* list; uint64_t count; uint64_t k; const char* atK; const char* last = nullptr; int time = -1; };
// For example, "0/10/3" gives 0, 3, 6, 9: the count is 4 and the last value is 9, because 10 is
// not on a step. "1,2,0/10/5" gives 1, 2, 0, 5, 10, so index 3 is 5. Blank and empty items are
// skipped, so " 2.5 , ,-10," counts 2. P1W over January gives Jan 1, 8, 15, 22 and 29. In the
// one-second row over 0000–9999, 3652425 days times 86400 gives 315569520000 values, and index
// 86400 falls one day later. A step longer than the range leaves only the start.
const ParseRow kParse[] = {
    {"2000-01-01T00:00:00Z/2000-01-01T00:00:10Z/PT5S", 3, 1, "2000-01-01T00:00:05Z", "2000-01-01T00:00:10Z", true},
    {"0/1000/100", 11, 0, "0", "1000", false},
    {"0/1/0.1", 11, 3, "0.3", "1", false},
    {"0/10/3", 4, 2, "6", "9", false},
    {"-10/-5/2.5", 3, 1, "-7.5", "-5", false},
    {"1,2,0/10/5", 5, 3, "5", "10", false},
    {" 2.5 , ,-10,", 2, 0, "2.5", "-10", false},
    {"2000/2003/P1Y", 4, 1, "2001", "2003", true},
    {"2000-01-01/2000-01-02/PT6H", 5, 1, "2000-01-01T06", "2000-01-02T00", true},
    {"2000-01-01T23:00+02:00/2000-01-02T01:00+02:00/PT1H", 3, 1, "2000-01-02T00:00+02:00", "2000-01-02T01:00+02:00", true},
    {"2000-01-01T10Z/2000-01-01T12Z/PT1H", 3, 1, "2000-01-01T11Z", "2000-01-01T12Z", true},
    {"2000-01-01T00:00:00Z/2000-01-01T00:00:01Z/PT0.25S", 5, 1, "2000-01-01T00:00:00.25Z", "2000-01-01T00:00:01.00Z", true},
    {"2000-01-01/2000-01-31/P1W", 5, 4, "2000-01-29", "2000-01-29", true},
    {"2000-01-01/2000-12-31", 2, 0, "2000-01-01", "2000-12-31", true},
    {"1969-12-31T23:00Z/1970-01-01T01:00Z/PT1H", 3, 1, "1970-01-01T00:00Z", "1970-01-01T01:00Z", true},
    {"red, 2000-01-01", 2, 0, "red", "2000-01-01", false},
    {"2000, 2001-06", 2, 0, "2000", "2001-06", true},
    {"2000/2010/P999999999999Y", 1, 0, "2000", "2000", true},
    // A zero resolution is a continuous range (deegree writes both forms).
    {"0/3500/0", 2, 0, "0", "3500", false},
    {"2009-01-01T00:00:00Z/2009-01-07T00:00:00Z/P", 2, 1, "2009-01-07T00:00:00Z", "2009-01-07T00:00:00Z", true},
    {"2000-01-01/2000-02-01/P0D", 2, 0, "2000-01-01", "2000-02-01", true},
    // Steps by the calendar.
    {"2000-01-31/2000-12-31/P1M", 12, 1, "2000-02-29"},  // leap February
    {"2000-01-31/2000-12-31/P1M", 12, 2, "2000-03-31"},  // from the start, not from Feb 29
    {"2001-01-31/2001-12-31/P1M", 12, 1, "2001-02-28"},
    {"2000-01-31/2000-03-30/P1M", 2, 1, "2000-02-29"},   // Mar 31 is past the end
    {"2000-01-31/2000-03-31/P1M", 3, 2, "2000-03-31"},   // the end is offered
    {"2000-01-31/2000-06-30/P1M1D", 5, 2, "2000-04-02"}, // Mar 31 + 2 days
    {"2000-02-29/2008-02-29/P1Y", 9, 1, "2001-02-28"},
    {"2000-02-29/2008-02-29/P1Y", 9, 4, "2004-02-29"},
    {"1900-02-28/1900-03-01/P1D", 2, 1, "1900-03-01"},   // 1900 is no leap year
    {"2000-02-28/2000-03-01/P1D", 3, 1, "2000-02-29"},
    {"0000-01-01T00:00:00Z/9999-12-31T23:59:59Z/PT1S", 315569520000, 86400, "0000-01-02T00:00:00Z"},
    // Nanosecond steps over ten thousand years outnumber 2^64.
    {"0000-01-01T00:00:00Z/9999-12-31T23:59:59Z/PT0.000000001S", UINT64_MAX, 1, "0000-01-01T00:00:00.000000001Z"},
    // 10^9 s after 2000-01-01 is 2031-09-09T01:46:40Z; 5 * 10^8 s is 2015-11-05T00:53:20Z.
    {"2000-01-01T00:00:00Z/2031-09-09T01:46:39Z/PT1S", 1000000000, 500000000, "2015-11-05T00:53:20Z", "2031-09-09T01:46:39Z", true},
    {"0/1000000000/1", 1000000001, 123456789, "123456789", "1000000000", false},
};

// Billions of steps answer at once: nothing walks the steps.
TEST(Dimension, ParsesItemsAndStepsByCalendar) {
    // The one-second bound holds only if count and value are computed arithmetically rather than
    // by stepping.
    const auto t0 = std::chrono::steady_clock::now();
    for (const ParseRow& r : kParse) {
        SCOPED_TRACE(std::string(r.list) + " #" + std::to_string(r.k));
        const VxDimension d = dim(r.list);
        // The nanosecond row stops at UINT64_MAX instead of wrapping around.
        EXPECT_EQ(d.count(), r.count);
        EXPECT_EQ(d.value(r.k), VxString(r.atK));
        if (r.last) {
            EXPECT_EQ(d.value(r.count - 1), VxString(r.last));
            // An index one past the end yields an empty value, not an exception.
            EXPECT_TRUE(d.value(r.count).empty());
        }
        if (r.time >= 0) { EXPECT_EQ(d.isTime(), bool(r.time)); }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// An empty nearest means no value can be chosen, as for text that matches nothing or a range not
// yet begun.
struct QueryRow { const char* list; const char* query; bool offered; const char* nearest; };
// Rows cover these cases. A query halfway between two values resolves to the earlier one: noon on
// Jan 5 gives Jan 5, 250 gives 200, and 7.5 gives 7. A query outside the range resolves to the
// first or last value. Offsets are normalised, so 14:00+02:00 matches 12:00Z. Numbers compare by
// value, so "300.0" and "1e2" are offered. A range without a resolution offers any value inside
// it, such as 3.5.
const QueryRow kQueries[] = {
    {"2000-01-01/2000-01-10/P1D", "2000-01-05", true, "2000-01-05"},
    {"2000-01-01/2000-01-10/P1D", "2000-01-05T12:00Z", false, "2000-01-05"},  // tie: earlier
    {"2000-01-01/2000-01-10/P1D", "2000-01-05T13:00Z", false, "2000-01-06"},
    {"2000-01-01/2000-01-10/P1D", "1999-06-01", false, "2000-01-01"},
    {"2000-01-01/2000-01-10/P1D", "2001-01-01", false, "2000-01-10"},
    {"2000-01-01/2000-01-10/P1D", "2000", true, "2000-01-01"},
    {"2000-01-01/2000-01-10/P1D", "abc", false, ""},
    {"2000-01-01T12:00Z", "2000-01-01T14:00+02:00", true, "2000-01-01T12:00Z"},
    {"2000-01-31/2000-12-31/P1M", "2000-02-29", true, "2000-02-29"},
    {"2000-01-31/2000-12-31/P1M", "2000-02-28", false, "2000-02-29"},
    {"2000-01-01T00:00:00Z/2000-01-01T00:00:01Z/PT0.25S", "2000-01-01T00:00:00.5Z", true, "2000-01-01T00:00:00.50Z"},
    {"0/1000/100", "250", false, "200"},
    {"0/1000/100", "300.0", true, "300"},
    {"0/1000/100", "1e2", true, "100"},
    {"0/1000/100", "2000-01-01", false, ""},
    {"0/10", "3.5", true, "3.5"},
    {"0/10", "12", false, "10"},
    {"10, 20", "15", false, "10"},
    {"red,green", "green", true, "green"},
    {"red,green", "blue", false, ""},
    {"2000-01-01/current/P1D", "2000-01-02", true, "2000-01-02"},
    {"2999-01-01/current", "2999-06-01", false, ""},  // not begun yet
    {"2000-01-01T00:00:00Z/2031-09-09T01:46:39Z/PT1S", "2015-11-05T00:53:20Z", true, "2015-11-05T00:53:20Z"},
    {"2000-01-01T00:00:00Z/2031-09-09T01:46:39Z/PT1S", "2015-11-05T00:53:20.5Z", false, "2015-11-05T00:53:20Z"},
    {"2000-01-01T00:00:00Z/2031-09-09T01:46:39Z/PT1S", "2015-11-05T00:53:20.6Z", false, "2015-11-05T00:53:21Z"},
    {"0/1000000000/1", "7.5", false, "7"},
};

TEST(Dimension, OffersAndNearest) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const QueryRow& r : kQueries) {
        SCOPED_TRACE(std::string(r.list) + " ? " + r.query);
        const VxDimension d = dim(r.list);
        EXPECT_EQ(d.offers(r.query), r.offered);
        EXPECT_EQ(d.nearest(r.query), VxString(r.nearest));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// reason only has to appear somewhere in the exception message, together with the item.
struct BadRow { const char* item; const char* reason; };
const BadRow kBad[] = {
    {"2000-13-01", "malformed instant"},          {"2000-02-30", "malformed instant"},
    {"2000-01-01T25:00Z", "malformed instant"},   {"12345-01-01", "year out of range"},
    {"1900-02-29", "malformed instant"},          // 1900 is no leap year
    {"0/abc/10", "malformed number"},             {"1e40", "number out of range"},
    {"0/10/-1", "negative resolution"},           {"2000-01-01/2000-02-01/-P1D", "negative resolution"},
    {"2000-01-01/2000-02-01/P1X", "unreadable resolution"},
    {"2000-01-01/2000-02-01/PT0.0000000001S", "finer than a nanosecond"},
    {"10/0/1", "end before start"},               {"2000-02-01/2000-01-01/P1D", "end before start"},
    {"R5/2000-01-01/P1D", "repeating"},           {"2000-01-01/10", "mixes a time and a number"},
    {"0/10/P1D", "mixes a time and a number"},    {"1/2/3/4", "at most three parts"},
};

TEST(Dimension, RejectsMalformedItems) {
    for (const BadRow& r : kBad) {
        SCOPED_TRACE(r.item);
        // Starting from two known values shows whether a failed call left the dimension untouched.
        VxDimension d = dim("1,2");
        try {
            // The valid "5" ahead of the bad item must not be kept either: values() rejects the
            // whole list.
            d.values(std::string("5, ") + r.item);
            ADD_FAILURE() << "accepted";
        } catch (const VxXDimensionValue& e) {
            const std::string what = e.what();
            // arg(0) carries only the offending item, not the whole list.
            EXPECT_EQ(e.arg(0), VxString(r.item));
            EXPECT_TRUE(what.find(r.item) != what.npos && what.find(r.reason) != what.npos) << what;
        }
        EXPECT_EQ(d.count(), 2u);  // the old values stay
        // Adding the bad item on its own also throws and leaves the items unchanged.
        EXPECT_THROW(d.addValue(r.item), VxXDimensionValue);
        EXPECT_EQ(d.items().size(), 2u);
    }
}

}  // namespace
