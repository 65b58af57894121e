#pragma once
// The engine layer that shows a Web Map Service: negotiates once, exposes the server's
// layer tree below itself, and builds one GetMap request per view image.
#include <atomic>
#include <functional>
#include <mutex>

#include "ogc/featureinfo/identify.h"
#include "ogc/httpclientlayer.h"
#include "ogc/legend.h"
#include "ogc/ogcwmscapabilities.h"
#include "ogc/ogcwmslayerparams.h"
#include "vx/export.h"
#include "vx/palette.h"
#include "vx/vec.h"

class VX_EXPORT VxOgcWmsLayer : public VxHttpClientLayer {
    VX_DECLARE_CLASS()
public:
    explicit VxOgcWmsLayer(const VxOgcWmsLayerParams& params);
    explicit VxOgcWmsLayer(const VxString& url = VxString());
    ~VxOgcWmsLayer() override;

    VxString myRuntimeClassName() const override { return "OgcWmsLayer"; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;
    // Writes the element OgcWmsLayer in place; each property only off its default.
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;

    // Properties that may change at any time.
    int timeout() const;
    void timeout(int seconds);
    VxString user() const;
    void user(const VxString& u);
    VxString password() const;
    void password(const VxString& p);
    virtual bool throwExceptions() const { return throwExceptions_.load() == 1; }
    // The TIME the next maps ask for (empty: none sent); a picture kept for the view is dropped.
    void time(const VxString& t);
    // When on, a TIME that a drawn layer's time dimension does not offer is reported (an
    // error event, or VxXOgcWmsError when the layer throws) and no map is asked for. Off by
    // default: the TIME given is sent as it is.
    void checkTime(bool on) { checkTime_.store(on ? 1 : 0); }
    bool checkTime() const { return checkTime_.load() == 1; }
    // The time dimension of the first enabled server layer that has one: its default, and
    // the offered value nearest to t (empty when there is none).
    VxString defaultTime() const;
    VxString nearestTime(const VxString& t) const;
    // That time dimension itself; one without a name when no enabled layer has one.
    VxDimension timeDimension() const;
    void throwExceptions(bool on) { throwExceptions_.store(on ? 1 : 0); }
    // Which resolution parameter a map for a view with a pixel ratio other than 1 carries
    // (Auto by default: the one the capabilities show signs of, else none); a picture kept
    // for the view is dropped.
    VxWmsResolutionParameter resolutionParameter() const;
    void resolutionParameter(VxWmsResolutionParameter p);
    // What Auto comes to for this service (None before the capabilities are read).
    VxWmsResolutionParameter resolutionParameterInUse() const;

    // Fixed at creation.
    VxString url() const { return url_; }
    const VxRef<VxVec<VxString>>& explicitLayers() const { return explicitLayers_; }
    const VxRef<VxVec<VxString>>& explicitStyles() const { return explicitStyles_; }
    VxColor background() const { return background_; }
    VxString dimensionValues() const { return dimensionValues_; }
    VxString elevation() const { return elevation_; }
    int format() const { return format_; }
    VxString time() const;
    bool transparent() const { return transparent_; }
    VxString vendorSpecificParameters() const { return vendorSpecificParameters_; }

    VxString serviceUrl() const;
    VxRef<VxOgcWmsCapabilities> capabilities() const;

    // Tree access; each initializes first.
    VxRef<VxRefVec<VxLayer>> layers() const override;
    VxRef<VxOgcWmsServerLayer> getChildLayer(unsigned int index) const;
    VxRef<VxOgcWmsServerLayer> findLayerByUniqueName(const VxString& name) const;
    // The first server layer of that name, in tree order; null when none has it.
    VxRef<VxOgcWmsServerLayer> findLayerByName(const VxString& name) const;
    VxRect getBoundsOfDataSets(const VxRef<VxCrs>& crs) const override;
    // Feature queries are not offered by a map image service.
    void getFeatures(const VxRef<VxCrs>& crs, const void* query) const;

    // What the service says is at point (x, y), in the CRS of the view this layer drew
    // last, or at the centre of pixel (column, row) of that view's picture: one
    // GetFeatureInfo about the picture (of the two across the antimeridian, the one) that
    // holds the point, for the queryable layers drawn. One answer; `asked` false with the
    // reason when nothing could be asked. A failed exchange throws VxXRequestError, a
    // service exception VxXOgcError.
    std::vector<VxFeatureInfo> identify(double x, double y, const VxIdentifyOptions& options = VxIdentifyOptions()) const;
    std::vector<VxFeatureInfo> identifyAtPixel(int column, int row,
                                               const VxIdentifyOptions& options = VxIdentifyOptions()) const;
    // The legends of the layers drawn (else of the enabled ones), stacked in drawing order:
    // each style's LegendURL, else GetLegendGraphic at scale (0: the last view's scale).
    VxLegend legend(double scale = 0) const;

    bool hasVirtualChildLayers() const override { return true; }
    bool dontSaveLayers() const override { return true; }
    uint64_t changeCounter() const override { return changeCounter_.load(); }
    VxString cacheId() const override;
    void onEnabledChanged() override;
    void onLayerMoved() override;

    // Forgets the service: the next use negotiates again.
    void reset();

    // The update cycle, with the view's pixel ratio kept for the requests it builds.
    PrepareResult doPrepare(const UpdateInfo& info) override;
    void doUpdate(UpdateInfo& info) override;
    void doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) override;
    void doCreatePresentation3(UpdateInfo& info, std::vector<VxRef<VxSGNode3>>& nodes) override;

    // Hooks (public so the engine and tests can drive a request without a view, at ratio 1).
    void doInitialize() override;
    bool canThrow() const override;
    bool supportedImageSize(int width, int height) const override;
    // The capabilities' MaxWidth and MaxHeight; false before they are known.
    bool largestPicture(int& width, int& height) const override;
    VxString buildRequest(int width, int height, double scale, VxRect bounds, VxRef<VxCrs> crs) override;
    VxRef<VxCrs> selectRequestCrs(VxRef<VxCrs> viewCrs) override;
    void initializeHttpRequest(VxHttpRequest& request) const override;

private:
    VxOgcWmsLayer(const VxOgcWmsLayer& other, VxOperatorMap* map);
    // The LAYERS of a request this layer built.
    static std::vector<VxString> layersAsked(const std::string& query);
    void checkExplicitStyles() const;
    void initializeRootLayers();
    OgcImageFormat chooseFormat() const;
    void rebuildTopLayers();
    // Empty when every drawn layer offers the TIME asked for, else why not.
    VxString timeRefusal(const std::vector<VxString>& layers) const;
    // Runs one update of the cycle with drawRatio_ set to the view's ratio.
    void drawAtRatio(double ratio, const std::function<void()>& update);

    VxString url_;
    VxRef<VxVec<VxString>> explicitLayers_;
    VxRef<VxVec<VxString>> explicitStyles_;
    VxColor background_{255, 255, 255, 255};
    VxString dimensionValues_;
    VxString elevation_;
    int format_ = Auto;
    VxString time_;
    bool transparent_ = true;
    VxString vendorSpecificParameters_;
    VxWmsResolutionParameter resolutionParameter_ = VxWmsResolutionParameter::Auto;

    mutable std::recursive_mutex lock_;
    double drawRatio_ = 1;      // of the view whose requests are being built
    double preparedRatio_ = 1;  // of the view last prepared, which the kept picture was asked for
    VxString serviceUrl_;
    std::atomic<uint8_t> throwExceptions_{0};
    std::atomic<uint8_t> checkTime_{0};
    VxRef<VxOgcWmsCapabilities> capabilities_;
    VxRef<VxRefVec<VxLayer>> topLayers_;
    VxHttpRequest requestTemplate_;
    std::atomic<unsigned> changeCounter_{0};
};
