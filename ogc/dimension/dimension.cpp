/*
 * Keeps a dimension's items both as written text and as parsed Items, in the same order. values
 * and addValue do the parsing; count, value, offers and nearest read only the parsed Items. Both
 * writers parse everything before storing anything, so a throwing Item::parse leaves the old state
 * unchanged.
 */
#include "ogc/dimension/dimension.h"

#include <algorithm>

#include "ogc/dimension/item.h"
#include "ogc/errors.h"

using vxdim::i128;

namespace {

// Bare years ("2000") read as years rather than numbers in a dimension that is about time.
bool timeDimension(const VxDimension& d, const std::vector<std::shared_ptr<const VxDimension::Item>>& parsed) {
    return d.name.compare("time", true) == 0 || d.units.contains("8601") ||
           std::any_of(parsed.begin(), parsed.end(), [](const auto& p) { return p->kind == VxDimension::Item::Time; });
}

}  // namespace

void VxDimension::values(const VxString& list) {
    // Empty items (a trailing comma) are skipped; nothing changes when an item is bad.
    std::vector<VxString> texts;
    const std::string& s = list.str();
    // The loop runs until b passes s.size(), so the piece after the last comma is read; e becomes
    // the size when no comma remains. Example: "a,,b," yields "a" and "b".
    for (size_t b = 0, e; b <= s.size(); b = e + 1) {
        e = std::min(s.find(',', b), s.size());
        const VxString t = VxString(s.substr(b, e - b)).trimmed();
        if (!t.empty()) texts.push_back(t);
    }
    std::vector<std::shared_ptr<const Item>> parsed;
    // parsed is still empty here, so only the name and units decide; a single text that
    // mentionsInstant accepts then makes every item parse in time context.
    bool timeContext = timeDimension(*this, parsed);
    for (const VxString& t : texts) timeContext = timeContext || vxdim::mentionsInstant(t.str());
    for (const VxString& t : texts) parsed.push_back(std::make_shared<const Item>(Item::parse(t.str(), timeContext)));
    // Swapping only after every item has parsed keeps items_ and parsed_ the same length and
    // untouched when a parse throws.
    items_.swap(texts);
    parsed_.swap(parsed);
}

void VxDimension::addValue(const VxString& item) {
    const VxString t = item.trimmed();
    if (t.empty()) throw VxXDimensionValue("dimension", __LINE__, t, "empty item");
    const bool timeContext = timeDimension(*this, parsed_) || vxdim::mentionsInstant(t.str());
    // The parse comes before either push, so a throw changes neither vector.
    parsed_.push_back(std::make_shared<const Item>(Item::parse(t.str(), timeContext)));
    items_.push_back(t);
}

bool VxDimension::isTime() const {
    return !parsed_.empty() && std::all_of(parsed_.begin(), parsed_.end(), [](const auto& p) { return p->kind == Item::Time; });
}

uint64_t VxDimension::count() const {
    // Each item's count is below 2^80 (ns over 10000 years), so the sum cannot wrap first.
    i128 total = 0;
    for (const auto& p : parsed_) {
        total += p->count();
        // The check runs after each item, so the running total stays far below i128 overflow.
        if (total >= i128(UINT64_MAX)) return UINT64_MAX;
    }
    return uint64_t(total);
}

VxString VxDimension::value(uint64_t index) const {
    // Counts are subtracted item by item. Example: items counting 3 and 5 with index 4 give index
    // 1 within the second item.
    i128 k = index;
    for (const auto& p : parsed_) {
        const i128 n = p->count();
        if (k < n) return p->value(k);
        k -= n;
    }
    return VxString();
}

bool VxDimension::offers(const VxString& value) const {
    const vxdim::Query q(value.str());
    // The now word is accepted only when current is set; otherwise it goes to the items like any
    // other text.
    if (current && vxdim::isNowWord(q.text)) return true;
    return std::any_of(parsed_.begin(), parsed_.end(), [&](const auto& p) { return p->offers(q); });
}

VxString VxDimension::nearest(const VxString& value) const {
    const vxdim::Query q(value.str());
    if (current && vxdim::isNowWord(q.text)) return q.text;
    bool found = false;
    i128 bestDist = 0, bestKey = 0;
    std::string best;
    for (const auto& p : parsed_) {
        i128 dist, key;
        std::string text;
        if (!p->nearest(q, dist, key, text)) continue;
        // Equal distances: the earlier value, then the earlier item.
        if (!found || dist < bestDist || (dist == bestDist && key < bestKey)) {
            found = true, bestDist = dist, bestKey = key, best = text;
        }
    }
    return best;
}
