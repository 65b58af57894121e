// `vxogc coverage URL --coverage ID --bbox minx,miny,maxx,maxy -o out.tif|out.png`: one
// GetCoverage through the WCS dataset, written as a GeoTIFF with the service's sample
// type, or as a PNG rendering.
#include <iostream>
#include <stdexcept>

#include "commands.h"
#include "ogc/ogcwcsdataset.h"
#include "vx/codecs/pnghandler.h"
#include "vx/codecs/tiffhandler.h"
#include "vx/stringutils.h"

namespace {

// A readable name for the sample type in the summary line; UInt8 prints as "Byte", and a value
// outside the enumeration prints as "?".
const char* sampleTypeName(VxSampleType t) {
    switch (t) {
    case VxSampleType::UInt8: return "Byte";
    case VxSampleType::Int8: return "Int8";
    case VxSampleType::UInt16: return "UInt16";
    case VxSampleType::Int16: return "Int16";
    case VxSampleType::UInt32: return "UInt32";
    case VxSampleType::Int32: return "Int32";
    case VxSampleType::Float32: return "Float32";
    case VxSampleType::Float64: return "Float64";
    }
    return "?";
}

// Four comma-separated numbers, so "0,40,10,50" gives minx 0, miny 40, maxx 10 and maxy 50; a
// wrong count or a non-number is a usage error.
VxRect parseBbox(const std::string& text) {
    const std::vector<VxString> parts = VxStringUtils::split(text, ",", false);
    if (parts.size() != 4) throw UsageError("--bbox needs minx,miny,maxx,maxy");
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = VxStringUtils::atof(parts[i], ok);
        if (!ok) throw UsageError("--bbox: not a number: " + parts[i].str());
    }
    VxRect r(v[0], v[1], v[2], v[3]);
    if (!r.isValid()) throw UsageError("--bbox: the minimum must lie below the maximum");
    return r;
}

// Decides between PNG output and GeoTIFF; a name shorter than the suffix never matches.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           VxString(s.substr(s.size() - suffix.size())).compare(VxString(suffix), true) == 0;
}

}  // namespace

int cmdCoverage(const CliOptions& o) {
    const std::vector<std::string>& args = o.positional;
    // -o takes priority over --output; when neither is given the result is empty and is rejected
    // below.
    const std::string output = o.value("o", o.value("output"));
    if (args.size() != 1) throw UsageError(args.empty() ? "coverage needs the service URL" : "coverage takes one URL");
    for (const char* required : {"coverage", "bbox"})
        if (!o.has(required)) throw UsageError(std::string("coverage needs --") + required);
    if (output.empty()) throw UsageError("coverage needs -o FILE");
    const VxRect rect = parseBbox(o.value("bbox"));

    VxOgcWcsDataSetParams p;
    p.name = o.value("coverage");
    p.url = args[0];
    // The coverage id serves as both the dataset's name and the coverage it requests.
    p.coverageId = o.value("coverage");
    p.timeout = o.timeout;
    p.user = o.user;
    p.password = o.password;
    p.throwExceptions = true;  // failures reach main as messages
    VxRef<VxOgcWcsDataSet> dataset(new VxOgcWcsDataSet(p));
    dataset->initialize();
    VxRef<VxQueryResult> result = dataset->query(rect);
    // Only the first feature is used; a null result or a missing feature is both reported as no
    // coverage.
    VxRef<VxFeature> feature = result ? result->feature(0) : nullptr;
    if (!feature) throw std::runtime_error("the service returned no coverage");
    const VxRef<VxRaster>& raster = feature->rasterGeometry()->raster();
    const VxRef<VxCrs> crs = feature->crs();

    bool written;
    if (endsWith(output, ".png")) {
        // A data raster is converted to RGBA for the PNG; a raster that is already a picture is
        // written unchanged.
        VxRef<VxRaster> picture = raster->isDataRaster() ? raster->toRGBA() : raster;
        // A null conversion counts as a failed write.
        written = picture && VxPngHandler::writePng(*picture, output);
    } else {
        VxTiffWriteOptions w;
        w.bounds = feature->rasterGeometry()->bounds();
        // The GeoTIFF gets an EPSG code only when the CRS authority is EPSG in any letter case, so
        // authority "epsg" with code "4326" sets epsg to 4326; any other CRS keeps only the
        // bounds.
        if (crs && VxStringUtils::isEqualIgnoreCase(crs->authority(), "EPSG")) {
            w.epsg = static_cast<int>(VxStringUtils::atoi64(crs->code()));
            w.geographic = crs->isGeographic();
        }
        written = VxTiffHandler::writeTiff(*raster, output, w);
    }
    if (!written) throw std::runtime_error("cannot write " + output);
    // Prints one summary line with the size, band count, sample type, image format, CRS and the
    // requested bbox, not the bounds of the returned raster.
    std::cout << output << ": " << raster->width() << " x " << raster->height() << ", " << raster->bands()
              << (raster->bands() == 1 ? " band " : " bands ") << sampleTypeName(raster->sampleType()) << ", format "
              << dataset->imageFormat() << ", " << (crs ? crs->id().str() : std::string("no CRS")) << " ("
              << rect.minx << ", " << rect.miny << ") - (" << rect.maxx << ", " << rect.maxy << ")\n";
    return 0;
}
