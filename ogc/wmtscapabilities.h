#pragma once
// What a WMTS 1.0.0 service offers, as read from its capabilities document. Filled once
// by VxWmtsService, then shared read-only by the tile layer and its server layers.
#include <cstdint>
#include <set>
#include <vector>

#include "ogc/dimension/dimension.h"
#include "ogc/ogcimageformat.h"
#include "ogc/ogcwmtsstyle.h"
#include "vx/crs.h"
#include "vx/export.h"

class VX_EXPORT VxWmtsCapabilities : public VxRefCnt {
public:
    struct TileMatrix {
        VxString identifier;
        double scaleDenominator = 0;
        // Always (x, y): corners written northing first are swapped by the parser.
        double topLeftX = 0;
        double topLeftY = 0;
        uint32_t tileWidth = 0;  // pixels
        uint32_t tileHeight = 0;
        uint32_t matrixWidth = 0;  // tile columns
        uint32_t matrixHeight = 0;  // tile rows
        // Ground size of one tile in units of the set's CRS; 0 while the set has none.
        double tileSpanX = 0;
        double tileSpanY = 0;
        // Rows numbered from the bottom on the wire (a tile matrix set whose corner of origin
        // is bottom left, TMS-style XYZ): row r of the model is matrixHeight-1-r there.
        bool rowsFromBottom = false;
        // Rows where `coalesce` columns make one tile (polar rows of a geographic grid); such a
        // tile is named by its leftmost column, a multiple of the factor.
        struct Coalesced {
            uint32_t coalesce = 1, minTileRow = 0, maxTileRow = 0;
        };
        std::vector<Coalesced> variableWidths{};
        uint32_t coalesceAt(uint32_t row) const {
            for (const Coalesced& c : variableWidths)
                if (row >= c.minTileRow && row <= c.maxTileRow && c.coalesce > 1) return c.coalesce;
            return 1;
        }
    };

    struct TileMatrixSet {
        VxString identifier;
        VxRef<VxCrs> crs;
        VxString wellKnownScaleSet;  // kept for reference only
        std::vector<TileMatrix> tileMatrices;  // coarse to fine
    };

    // Inclusive tile ranges; a minimum above its maximum is an empty range.
    struct TileMatrixLimits {
        VxString tileMatrix;
        uint32_t minTileRow = 0;
        uint32_t maxTileRow = 0;
        uint32_t minTileCol = 0;
        uint32_t maxTileCol = 0;
    };

    struct TileMatrixSetLink {
        VxString tileMatrixSet;
        // One entry per tile matrix of the linked set, index for index.
        std::vector<TileMatrixLimits> limits;
        int32_t tileMatrixSetIndex = -1;
    };

    struct Layer {
        VxString identifier;
        VxString title;
        VxString abstract;
        double wgs84Lower[2] = {0, 0};  // longitude, latitude
        double wgs84Upper[2] = {0, 0};
        std::vector<VxRef<VxOgcWmtsStyle>> styles;
        int32_t defaultStyle = -1;  // index into styles
        std::vector<OgcImageFormat> formats;
        std::vector<TileMatrixSetLink> tileMatrixSetLinks;
        VxString resourceUrlTemplate;
        std::vector<VxString> infoFormats;  // GetFeatureInfo answer types offered
        struct Template {
            VxString format;
            VxString url;  // with {TileMatrix}, {TileRow}, {TileCol}, {I}, {J}... in any order
        };
        std::vector<Template> featureInfoTemplates;
        std::vector<VxDimension> dimensions;
    };

    // Ground size of one pixel, in units of crs, at a scale denominator (the standard pixel
    // of 0.28 mm); 0 when crs has no length unit.
    static double cellSize(double scaleDenominator, const VxRef<VxCrs>& crs);

    VxWmtsCapabilities() = default;
    VxWmtsCapabilities(const VxWmtsCapabilities& other) = default;
    ~VxWmtsCapabilities() override;

    VxString abstract;
    std::vector<Layer> layers;
    std::vector<TileMatrixSet> tileMatrixSets;
    std::set<VxString> keywords;
    VxString contactEmail;
    VxString contactIndividualName;
    VxString providerName;
    // KVP GetTile endpoint; empty when the service declares GetTile for RESTful requests only.
    VxString getTileGetUrl;
    VxString getTilePostUrl;
    // KVP GetFeatureInfo endpoint; empty when not offered for KVP.
    VxString getFeatureInfoUrl;
    VxString title;
    // Tiles are asked for through the layers' resource URL templates instead of KVP.
    bool restful = false;
};
