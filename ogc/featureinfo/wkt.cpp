/*
 * Turns positions whose coordinates are strings into WKT text. wktSequence checks each coordinate
 * with isNumber, joins the positions and fixes the dimension, and wktTagged wraps the result with
 * its type.
 */
#include <cstdlib>

#include "ogc/featureinfo/readers.h"

namespace vxfi {

bool isNumber(const std::string& s) {
    // Only plain decimal notation: strtod alone would also take "nan", "inf" and hex.
    if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    // The whole string must parse: "1.2.3" stops at the second '.', so it is rejected.
    return end == s.c_str() + s.size();
}

bool wktSequence(const Positions& ps, int& dim, std::string& out) {
    if (ps.empty()) return false;
    for (size_t i = 0; i < ps.size(); ++i) {
        const Position& p = ps[i];
        // A dim of 0 lets the first position decide: {"1","2","3"} gives 3. Each later position
        // then needs 3 or 4 values, and a fourth value is dropped.
        if (dim == 0) dim = p.size() >= 3 ? 3 : 2;
        if (p.size() < static_cast<size_t>(dim) || p.size() > 4) return false;
        if (i) out += ", ";
        for (int k = 0; k < dim; ++k) {
            if (!isNumber(p[k])) return false;
            if (k) out += ' ';
            out += p[k];
        }
    }
    return true;
}

std::string wktTagged(const char* type, int dim, const std::string& body) {
    return std::string(type) + (dim == 3 ? " Z (" : " (") + body + ")";
}

}  // namespace vxfi
