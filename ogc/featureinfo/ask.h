#pragma once
// What WMS and WMTS identify share: choosing the answer type, finding the pixel of a point
// in a picture that was asked for, and the exchange itself.
#include <string>
#include <vector>

#include "ogc/featureinfo/identify.h"
#include "ogc/http/exchange.h"
#include "vx/crs.h"
#include "vx/rect.h"

struct VxView;

// The first of preferred the service offers (case and spaces aside), else its first offer;
// empty when it offers none.
VxString vxChooseInfoFormat(const std::vector<VxString>& offered, const std::vector<VxString>& preferred);

// The centre of pixel (column, row) of the view's picture, in the view's CRS.
void vxViewPixelCentre(const VxView& view, int column, int row, double& x, double& y);

// Point (x, y) of `from` mapped into `to`, in the world copy (east or west, for systems
// that repeat) that lies within `within`; false when it cannot be projected or lies outside.
bool vxPointWithin(const VxRef<VxCrs>& from, double x, double y, const VxRef<VxCrs>& to, const VxRect& within,
                   double& outX, double& outY);

// The pixel (i, j) that holds point (x, y) of `from` in a width x height picture of
// `bounds` in `to`; the world's copies east and west are tried for systems that repeat.
// False when the point cannot be projected or falls outside the picture.
bool vxPixelOf(const VxRef<VxCrs>& from, double x, double y, const VxRef<VxCrs>& to, const VxRect& bounds,
               int width, int height, int& i, int& j);

// GETs url (any answer type) and reads the answer. A failed exchange throws VxXRequestError
// with the cause; a service exception throws VxXOgcError.
VxFeatureInfo vxAskFeatureInfo(const std::string& url, int timeout, const std::string& user,
                               const std::string& password);
