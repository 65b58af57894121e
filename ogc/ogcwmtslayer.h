#pragma once
// A tile layer that shows one WMTS service: one server layer per service layer (or per
// explicit layer), and per view the tiles of the matrix that fits the view's scale, from the
// cache or by GetTile, presented one by one or merged and reprojected.
//
// A pass of the update is split into steps that do not depend on each other's order:
// working out which tiles it needs (rangeOfPass), getting one (getTile, safe to call from
// several threads: the cache and the failed-tile marker are), and placing what was got
// (presentPass).
//
// The road of one tile, from a draw to the screen:
//   doUpdate / doCreatePresentation2 -> internalUpdate     children taken under the lock once
//   updateServerLayer                                       per server layer:
//     link: the set whose CRS is the view's second CRS, else the first
//     view area projected into the set's CRS (one or two pieces across the antimeridian);
//       none -> "The view cannot be projected into the CRS of tile matrix set ..."
//     getTileLevel -> tileSource (record, set, link, matrix, style, format, credentials,
//       key space), coarser while rangeOfPass counts more than maximumTiles()
//     enumerate: each pass's rows and columns, within the matrix and its limits
//     prefetch: up to maxConcurrentRequests() GETs on helper threads, log lines held
//   getTile(source, row, column)
//     tileKey -> cache hit (a tile, or the failed-tile marker: no request)
//     tileUrl: KVP GetTile or the RESTful template
//     httpGet (ogc/http/README.md) -> vxDecodeImageAnswer -> bounds from the matrix
//     cached under its key; a failure caches the marker and raises tileFailure
//   presentPass: tiles drawn one by one, or merged and reprojected into the view's CRS
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "ogc/featureinfo/identify.h"
#include "ogc/http/cancel.h"
#include "ogc/http/exchange.h"
#include "ogc/legend.h"
#include "ogc/ogcwmtslayerparams.h"
#include "ogc/ogcwmtsserverlayer.h"
#include "ogc/wmtscapabilities.h"
#include "vx/cachenode.h"
#include "vx/export.h"
#include "vx/feature.h"
#include "vx/layer.h"
#include "vx/log.h"
#include "vx/rastervis.h"
#include "vx/updateinfo.h"
#include "vx/vec.h"

struct VxHeldExchange;

class VX_EXPORT VxOgcWmtsLayer : public VxLayerSet, public VxAbstractCacheNode {
    VX_DECLARE_CLASS()
public:
    explicit VxOgcWmtsLayer(const VxOgcWmtsLayerParams& params);
    explicit VxOgcWmtsLayer(const VxString& url);
    VxOgcWmtsLayer(const VxOgcWmtsLayer& other, VxOperatorMap* map);
    ~VxOgcWmtsLayer() override;
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;
    // Writes the element OgcWmtsLayer as a resource; each property only off its default.
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* propertyName,
               const char* typeName, bool isPublic) const override;

    // Negotiates once; a failure leaves the layer empty until reset(). With suppressErrors
    // and throw-exceptions off, the failure becomes an error event and a warning instead.
    void initialize(bool suppressErrors);
    void reset();
    bool initialized() const { return initialized_.load() == 1; }
    bool initializationFailed() const override { return initializationFailed_.load() == 1; }

    VxRef<VxRefVec<VxLayer>> layers() const override;
    bool hasVirtualChildLayers() const override { return true; }
    bool dontSaveLayers() const override { return true; }
    void getFeatures(const VxRef<VxCrs>& crs, const void* query) const;

    PrepareResult doPrepare(const UpdateInfo& info) override;
    void doUpdate(UpdateInfo& info) override;
    void doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes) override;
    void doCreatePresentation3(UpdateInfo&, std::vector<VxRef<VxSGNode3>>&) override {}
    void doUpdateCompleted(UpdateInfo&) override {}
    void doFlushCache() override { gcClear(); }

    VxRefCnt* asRefCnt() override { return this; }
    bool gcEvictable() const override { return false; }

    // Settings fixed at construction.
    VxString url() const { return url_; }
    int format() const { return format_; }
    int timeout() const { return timeout_; }
    bool throwExceptions() const { return throwExceptions_; }
    const std::vector<VxString>& explicitLayers() const { return explicitLayers_; }
    const std::vector<VxString>& explicitStyles() const { return explicitStyles_; }
    VxString user() const;
    VxString password() const;
    // Credentials for a server that asks; the next negotiation and tile requests use them.
    void credentials(const VxString& user, const VxString& password);
    VxRef<VxWmtsCapabilities> capabilities() const;

    // The value the next updates ask for of a dimension (names compared without regard to
    // case; an empty value clears it). KVP GetTile sends the values given; a RESTful
    // template takes them, or each dimension's default where none is given. Tiles of
    // different values are cached apart.
    void dimension(const VxString& name, const VxString& value);
    VxString dimension(const VxString& name) const;
    std::vector<std::pair<VxString, VxString>> dimensionValues() const;

    // Index of the matrix of set for a view's scale denominator (the other two unused).
    static unsigned int getTileLevel(const VxWmtsCapabilities::TileMatrixSet& set, double scale, double, double);
    // A pass's mosaic may be reprojected as one raster up to this size; beyond, tiles are
    // merged straight into a raster of the view's size.
    static constexpr unsigned kMaxMosaicWidth = 1024, kMaxMosaicHeight = 2048;

    // Where one update gets one server layer's tiles, fixed at its start: the capabilities
    // record the server layer was made from, the set, the matrix, and the style and format
    // then selected. Everything that changes a tile's bytes names its cache key space, so
    // layers, styles, sets and formats of one tile layer never share a cache entry.
    struct TileSource {
        VxRef<VxOgcWmtsServerLayer> layer;
        VxRef<VxWmtsCapabilities> caps;
        const VxWmtsCapabilities::TileMatrixSet* set = nullptr;
        const VxWmtsCapabilities::TileMatrixSetLink* link = nullptr;
        unsigned int level = 0;
        VxString style;
        int format = Png;
        std::string user, password;  // UTF-8
        // The dimensions the layer declares with the values asked for; `given` marks those
        // the host set (only these go out as KVP parameters).
        struct Dimension {
            VxString name, value;
            bool given = false;
        };
        std::vector<Dimension> dimensions;
        uint64_t space = 0;
        const VxWmtsCapabilities::TileMatrix& matrix() const { return set->tileMatrices[level]; }
    };
    // The source of layer's tiles in the set of its link linkIndex at level; false when the
    // link, its set or the level does not exist.
    bool tileSource(const VxRef<VxOgcWmtsServerLayer>& layer, size_t linkIndex, unsigned int level,
                    TileSource& source);
    // The key of one tile in the cache: the source's space; row and column whole.
    static VxCacheKey tileKey(const TileSource& source, unsigned int row, unsigned int column) {
        return VxCacheKey(source.space, (uint64_t(row) << 32) | column);
    }

    // One tile wanted by a pass, in row-major order.
    struct TileRequest {
        VxCacheKey key;
        unsigned int row, column;
    };
    // The tiles of one rectangle of the view: an inclusive range, empty when first > last.
    struct Pass {
        VxRect area;  // in the set's CRS
        double firstColumn = 1, lastColumn = 0, firstRow = 1, lastRow = 0;
        std::vector<TileRequest> tiles;  // filled once the range is known to be within bounds
        unsigned columns = 0, rows = 0;  // of the range
        double count() const {
            return firstColumn <= lastColumn && firstRow <= lastRow
                       ? (lastColumn - firstColumn + 1) * (lastRow - firstRow + 1)
                       : 0.0;
        }
    };

    // The tile, from the cache or the service; null when missing (see the failure rules).
    VxRef<VxFeature> getTile(const TileSource& source, unsigned int row, unsigned int column);

    // Ends the updates under way (an engine calls it when the view moves on before the draw
    // ends): their outstanding requests end within milliseconds, and what they did not get is
    // neither cached, nor marked as failed, nor reported; the next update fetches it.
    void cancelUpdate() override { cancel_.cancel(); }

    // An update first fetches the tiles it lacks over up to this many connections at once,
    // then walks its tiles row by row as if it fetched each in turn: the same requests, the
    // same cache entries, the same failures and log lines in the same order. 1 fetches
    // each tile when the walk reaches it, as does a layer that throws (its walk ends at the
    // first failure, so fetching ahead would ask for more). Process-wide; 6 unless set.
    static void maxConcurrentRequests(int n);
    static int maxConcurrentRequests();
    // From a server whose last answer came over HTTP/2, up to this many tiles at once instead,
    // as streams on one connection. Process-wide; 32 unless set.
    static void maxConcurrentStreams(int n);
    static int maxConcurrentStreams();

    // The most tiles one update may ask of one server layer (both pieces of a view across
    // the antimeridian together). A view that needs more takes a coarser matrix; when even
    // the coarsest needs more, that layer draws nothing and reports it. 0 = no bound.
    // Process-wide; 4096 unless set.
    static void maximumTiles(size_t n);
    static size_t maximumTiles();

    // Whether a view asks only for the tiles it touches. Off (the default), each range
    // reaches one tile past a view edge that falls inside a tile, as it always has.
    // Process-wide.
    static void onlyTouchedTiles(bool on);
    static bool onlyTouchedTiles();

    // What the service says is at point (x, y), in the CRS of the view this layer drew
    // last, or at the centre of pixel (column, row) of that view's picture: per server
    // layer drawn, one GetFeatureInfo (KVP, or the layer's FeatureInfo template) about the
    // tile under the point at the matrix drawn; `asked` false with the reason for a layer
    // that could not be asked. A failed exchange throws VxXRequestError, a service
    // exception VxXOgcError.
    std::vector<VxFeatureInfo> identify(double x, double y, const VxIdentifyOptions& options = VxIdentifyOptions()) const;
    std::vector<VxFeatureInfo> identifyAtPixel(int column, int row,
                                               const VxIdentifyOptions& options = VxIdentifyOptions()) const;
    // The legends of the enabled server layers, stacked in order: the LegendURL of each
    // one's style whose scale range holds scale (0: the last view's scale).
    VxLegend legend(double scale = 0) const;

protected:
    // The record tiles are drawn from, asked of the service once per negotiation (under the
    // lock); throws a VxException saying why when there is none. preparedUrl: the URL as the
    // record was asked at, for messages. A WMTS GetCapabilities here; OGC API and XYZ
    // sources build the same record from their own documents.
    virtual VxRef<VxWmtsCapabilities> negotiate(VxString& preparedUrl);
    // The configuration element's name, as log lines and events name the layer's kind.
    virtual const char* kind() const { return "OgcWmtsLayer"; }
    // What a subclass writes into its configuration element after the WMTS layer's properties.
    virtual void writeProperties(VxXmlSerializer&, TiXmlElement*) const {}
    std::recursive_mutex& layerLock() const { return lock_; }

private:
    // A tile fetched ahead of the walk, with the log lines it would have written.
    struct AheadTile;
    using Prefetched = std::map<VxCacheKey, AheadTile>;

    void construct();
    VxRef<VxFeature> getTile(const TileSource& source, unsigned int row, unsigned int column,
                             Prefetched* prefetched);
    // The GetTile URL; false when the service is RESTful and the layer has no template.
    static bool tileUrl(const TileSource& source, unsigned int row, unsigned int column, VxString& url);
    Prefetched prefetch(const TileSource& source, const std::vector<Pass>& passes);
    // One number per distinct tile identity, for the life of the layer.
    uint64_t keySpace(const std::string& identity);
    void rebuildReadOnlyLayers();
    void fireErrorEvent(const VxString& message);
    // Raised (throw-exceptions) or reported as an error event.
    void tileFailure(const VxString& exceptionText, const VxString& eventText);
    void internalUpdate(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>* nodes);
    void updateServerLayer(const VxRef<VxOgcWmtsServerLayer>& layer, UpdateInfo& info,
                           std::vector<VxRef<VxSGNode2>>* nodes, std::vector<TileSource>& drawn);
    std::vector<VxFeatureInfo> identifyIn(const TileSource& source, const VxView& view, double x, double y,
                                          const VxIdentifyOptions& options) const;
    static Pass rangeOfPass(const VxRect& area, const TileSource& source);
    static void enumerate(Pass& pass, const TileSource& source);
    void presentPass(const Pass& pass, const std::vector<VxRef<VxFeature>>& tiles, const VxRect& passBounds,
                     const VxWmtsCapabilities::TileMatrix& matrix, UpdateInfo& info,
                     std::vector<VxRef<VxSGNode2>>* nodes);
    void present(const VxRef<VxFeature>& feature, UpdateInfo& info, std::vector<VxRef<VxSGNode2>>* nodes,
                 bool projectAndClip);

    std::vector<VxString> explicitLayers_;
    std::vector<VxString> explicitStyles_;
    VxString url_;
    int format_ = Auto;
    VxString user_, password_;  // under lock_
    std::vector<std::pair<VxString, VxString>> dimensions_;  // under lock_
    int timeout_ = 10;
    bool throwExceptions_ = false;

    mutable std::recursive_mutex lock_;  // shared with the cache node
    VxHttpCancelSource cancel_;
    std::atomic<uint8_t> initialized_{0};
    std::atomic<uint8_t> initializationFailed_{0};
    VxRef<VxWmtsCapabilities> capabilities_;
    VxRef<VxRefVec<VxLayer>> readOnlyLayers_;
    VxRef<VxRasterVis> rasterVis_;
    VxString preparedUrl_;
    VxRef<VxFeature> failedTile_;
    std::mutex spacesMutex_;  // a leaf
    std::map<std::string, uint64_t> spaces_;
    // The last update's view and the source of each server layer it drew (identify).
    VxView drawnView_;
    std::vector<TileSource> drawnSources_;
};
