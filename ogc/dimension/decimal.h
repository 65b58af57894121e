#pragma once
// Numbers of dimension values as exact decimals: fixed point with 18 decimals in an __int128,
// so that "0/1/0.1" steps to 0.3 and not to 0.30000000000000004.
#include <string>

#include "ogc/dimension/iso8601.h"

namespace vxdim {

constexpr int kDecimals = 18;

// Reads a decimal ("2.5", "-10", "1e3"). Returns false with an empty why when text is no
// number at all, with a reason when it is one out of range (|x| >= 1e19 or finer than 1e-18).
bool parseNumber(const std::string& text, i128& out, std::string& why);
// The shortest exact decimal form ("100", "0.25", "-3.5").
std::string formatNumber(i128 value);

}  // namespace vxdim
