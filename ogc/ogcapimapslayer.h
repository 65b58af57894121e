#pragma once
// A map of an OGC API - Maps service (a collection's or the whole dataset's map resource),
// one picture per view as a WMS layer draws it: bbox, bbox-crs, crs, width, height and the
// format asked; the answer placed where its Content-Crs and Content-Bbox say; a view across
// the antimeridian asked in two pieces.
#include <optional>
#include <vector>

#include "ogc/httpclientlayer.h"
#include "ogc/ogcimageformat.h"
#include "ogc/servicenetwork.h"

struct VX_EXPORT VxOgcApiMapsLayerParams : VxLayerSetParams {
    std::optional<VxString> url;         // the landing page, a collection or the map resource
    std::optional<VxString> collection;  // empty: the dataset's map
    std::optional<int> format;           // Auto: PNG
    std::optional<int> timeout;
    std::optional<VxString> user, password;
    std::optional<bool> throwExceptions;
    std::optional<bool> transparent;  // asked as transparent=true|false; true unless set
    std::optional<VxOgcServiceNetwork> network;
};

class VX_EXPORT VxOgcApiMapsLayer : public VxHttpClientLayer {
    VX_DECLARE_CLASS()
public:
    explicit VxOgcApiMapsLayer(const VxOgcApiMapsLayerParams& params);
    VxOgcApiMapsLayer(const VxOgcApiMapsLayer& other, VxOperatorMap* map);
    ~VxOgcApiMapsLayer() override;
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;

    VxString url() const { return url_; }
    VxString collection() const { return collection_; }
    int format() const { return format_; }
    // The map resource found, once initialized.
    VxString mapUrl() const;
    const char* kind() const override { return "OgcApiMapsLayer"; }

    // The CRS URI the requests name a system by ("http://www.opengis.net/def/crs/EPSG/0/3857").
    static std::string crsUri(const VxRef<VxCrs>& crs);

protected:
    void doInitialize() override;
    bool canThrow() const override { return throwExceptions_; }
    bool supportedImageSize(int width, int height) const override;
    VxString buildRequest(int width, int height, double scale, VxRect bounds, VxRef<VxCrs> crs) override;
    VxRef<VxCrs> selectRequestCrs(VxRef<VxCrs> viewCrs) override;
    void initializeHttpRequest(VxHttpRequest& request) const override;
    void placeAnswer(const VxHttpResponse& response, VxRef<VxCrs>& crs, VxRect& bounds) const override;
    const char* serviceName() const override { return "OGC API"; }

private:
    VxString url_, collection_, user_, password_;
    int format_ = Auto;
    int timeout_ = 10;
    bool throwExceptions_ = false;
    bool transparent_ = true;
    // Set by doInitialize under the layer's lock.
    VxString mapUrl_;
    VxHttpRequest template_;
    std::vector<VxRef<VxCrs>> offered_;
};
