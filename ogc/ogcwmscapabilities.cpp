/*
 * Holds a WMS service's capabilities with a root server layer that exists from construction on;
 * copies deep-clone the layer tree while sharing the CRS, and the CRS test looks only at the root
 * layer's list.
 */
#include "ogc/ogcwmscapabilities.h"

VxOgcWmsCapabilities::VxOgcWmsCapabilities() : rootLayer(new VxOgcWmsServerLayer()) {}

VxOgcWmsCapabilities::~VxOgcWmsCapabilities() = default;

// The reference count starts fresh for the copy; rootLayer stays null unless the source has one to
// clone.
VxOgcWmsCapabilities::VxOgcWmsCapabilities(const VxOgcWmsCapabilities& o)
    : VxRefCnt(),
      abstract(o.abstract),
      formats(o.formats),
      keywords(o.keywords),
      contactElectronicMailAddress(o.contactElectronicMailAddress),
      contactPerson(o.contactPerson),
      contactOrganization(o.contactOrganization),
      crs(o.crs),
      getMapGetUrl(o.getMapGetUrl),
      getMapPostUrl(o.getMapPostUrl),
      featureInfoFormats(o.featureInfoFormats),
      getFeatureInfoUrl(o.getFeatureInfoUrl),
      legendGraphicFormats(o.legendGraphicFormats),
      getLegendGraphicUrl(o.getLegendGraphicUrl),
      name(o.name),
      title(o.title),
      version(o.version),
      maxWidth(o.maxWidth),
      maxHeight(o.maxHeight),
      resolutionParameter(o.resolutionParameter) {
    if (o.rootLayer) rootLayer = o.rootLayer->clone().cast<VxOgcWmsServerLayer>();
}

VxOgcWmsCapabilities* VxOgcWmsCapabilities::clone() const { return new VxOgcWmsCapabilities(*this); }

bool VxOgcWmsCapabilities::isCrsSupported(const VxRef<VxCrs>& crs) const {
    // crs must not be null: its authority is upper-cased and its code compared exactly, so "epsg"
    // with "3857" matches the pair ("EPSG", "3857").
    if (!rootLayer) return false;
    const VxString auth = crs->authority().toUpper();
    for (const auto& p : rootLayer->supportedCrs)
        if (p.first == auth && p.second == crs->code()) return true;
    return false;
}
