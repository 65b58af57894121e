/*
 * Defines the record's destructor out of line and computes a pixel's ground size.
 */
#include "ogc/wmtscapabilities.h"

VxWmtsCapabilities::~VxWmtsCapabilities() = default;

double VxWmtsCapabilities::cellSize(double scaleDenominator, const VxRef<VxCrs>& crs) {
    const double metresPerUnit = crs ? crs->lengthUnit() : 0.0;
    // Example: denominator 10000 in a metre CRS gives 2.8.
    return metresPerUnit > 0 ? scaleDenominator * 0.00028 / metresPerUnit : 0.0;
}
