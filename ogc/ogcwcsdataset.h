#pragma once
// A raster dataset served by one coverage of a WCS 1.1.1 service: every query becomes one
// GetCoverage request for exactly the queried rectangle, answered as a GeoTIFF.
#include <optional>

#include <string>

#include "ogc/servicenetwork.h"
#include "ogc/http/exchange.h"
#include "ogc/wcscapabilities.h"
#include "vx/dataset.h"
#include "vx/export.h"
#include "vx/rastergeometry.h"

// The image of a GetCoverage answer: the body itself when its content type is TIFF, or the
// TIFF found inside a text-flagged answer (a multipart body or an XML envelope). Null when
// there is none or it does not decode; without one, detail is the answer's exception text.
VX_EXPORT VxRef<VxRasterGeometry> vxWcsCoverageImage(const VxHttpResponse& response, std::string& detail);

// Construction parameters as a configuration reads them; unset values take the defaults.
struct VX_EXPORT VxOgcWcsDataSetParams : VxDataSetParams {
    std::optional<VxString> coverageId;
    std::optional<VxOgcServiceNetwork> network;  // proxy, header and parameter names, certificate files
    std::optional<VxString> password;
    std::optional<bool> throwExceptions;
    std::optional<int> timeout;
    std::optional<VxString> url;
    std::optional<VxString> user;
    std::optional<VxString> version;

    VxString getCoverageId() const { return coverageId.value_or(VxString()); }
    VxString getPassword() const { return password.value_or(VxString()); }
    bool getThrowExceptions() const { return throwExceptions.value_or(false); }
    int getTimeout() const { return timeout.value_or(10); }
    VxString getUrl() const { return url.value_or(VxString()); }
    VxString getUser() const { return user.value_or(VxString()); }
    VxString getVersion() const { return version.value_or(VxString("1.1.1")); }
};

class VX_EXPORT VxOgcWcsDataSet : public VxDataSet {
    VX_DECLARE_CLASS()
public:
    VxOgcWcsDataSet(const VxString& url, const VxString& coverageId);
    explicit VxOgcWcsDataSet(const VxOgcWcsDataSetParams& params);
    ~VxOgcWcsDataSet() override;

    VxString myRuntimeClassName() const override { return "OgcWcsDataSet"; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;
    // Writes the element OgcWcsDataSet as a resource; each property only off its default.
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;

    // Without user information: credentials written into the URL become the user and
    // password, unless these were given (vxTakeUrlCredentials).
    VxString url() const;
    VxString coverageId() const;
    VxString version() const;
    // Frozen while initialized: VxXPropertyFrozen.
    void url(const VxString& v);
    void coverageId(const VxString& v);
    void version(const VxString& v);

    // May change at any time; sent only when the service asks (a 401 challenge).
    VxString user() const;
    VxString password() const;
    void user(const VxString& u);
    void password(const VxString& p);
    int timeout() const { return timeout_; }
    bool throwExceptions() const { return throwExceptions_; }

    // The bounds come from the service only: VxXPropertyReadOnly.
    using VxDataSet::bounds;
    void bounds(const VxRect& b) override;

    bool returnsFeaturesWithAttributes() const override { return false; }

    // Marks the dataset as not initialized, so that the next use negotiates again.
    void reset();

    // What initialization chose (empty before).
    VxString imageFormat() const;
    VxString crsString() const;
    VxString getCoverageUrl() const;

protected:
    void doInitialize() override;
    VxRect doBounds() override;
    VxRef<VxQueryResult> doQuery(const VxRef<VxLayerInfo>& info, const VxRect& rect, VxRef<VxQuery> query,
                                 const VxRef<VxVec<VxId>>& ids) override;
    void doFlushCache() override {}

private:
    VxOgcWcsDataSet(const VxOgcWcsDataSet& other);

    bool setImageFormat(const VxVec<VxString>& formats, const VxString& key);
    VxString getCrsString();
    void handleError(const VxString& message);

    VxString url_;
    VxString coverageId_;
    VxString version_ = "1.1.1";
    VxString user_;
    VxString password_;
    int timeout_ = 10;
    bool throwExceptions_ = false;
    VxString getCoverageUrl_;
    VxString imageFormat_;
    VxString crsString_;
    VxRect bounds_{-180.0, -90.0, 180.0, 90.0};
};
