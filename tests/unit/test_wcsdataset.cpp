/*
 * Exercises a WCS data set against a loopback server. Initialization fetches the capabilities and
 * the coverage description, from which it picks the image format, coordinate system, axis order
 * and bounds, and then freezes the connection properties. A query builds a GetCoverage URL and
 * decodes a TIFF or multipart answer into one raster feature. Failures become error events and
 * warnings, or exceptions when throwExceptions is set. Service holds the parts of the served
 * documents that cases vary, and install must run before a data set initializes.
 */
#include <gtest/gtest.h>

#include "ogc/errors.h"
#include "ogc/ogcwcsdataset.h"
#include "support/errorevents.h"
#include "support/logcapture.h"
#include "support/loopback_server.h"
#include "support/ogcdocs.h"
#include "vx/codecs/tiffhandler.h"

namespace {

struct Service {
    // Offered formats go into the capabilities; the mixed-case GeoTIFF value is chosen in the
    // first test and echoed exactly as written.
    std::string formats = "<ows:Value>image/png</ows:Value><ows:Value>IMAGE/TIFF;subtype=geotiff</ows:Value>";
    std::string supportedCrs = "urn:ogc:def:crs:EPSG::4326";
    std::string boxCrs = "urn:ogc:def:crs:EPSG::4326";
    std::string describedFormats;
    // The path's own query, map=x, stays at the front of every GetCoverage target the tests
    // expect.
    std::string getCoveragePath = "/gc?map=x";

    void install(LoopbackServer& srv) const {
        // The capabilities point DescribeCoverage at /dc and GetCoverage at getCoveragePath, both
        // on this server.
        srv.serve("/wcs", wcsDemCapabilities(srv.url("/dc?"), srv.url(getCoveragePath), formats), "text/xml");
        const std::string rest = "<SupportedCRS>" + supportedCrs + "</SupportedCRS>" + describedFormats;
        // The box corners are written in the system's axis order, so under EPSG 4326 they read
        // latitude first and become bounds (5, 45)..(15, 55).
        srv.serve("/dc", wcsDescriptions(wcsCoverage(owsBox(boxCrs, "45 5", "55 15"), rest)), "text/xml");
    }
};

// A 3 x 2 Float32 grid, value = 10 * row + col + 0.5.
std::string floatTiff() {
    VxRaster r(3, 2, VxSampleType::Float32, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) r.setSample(x, y, 0, 10 * y + x + 0.5);
    std::vector<uint8_t> out;
    // A failed encode is reported against whichever test called the helper.
    EXPECT_TRUE(VxTiffHandler::encode(r, out));
    return std::string(out.begin(), out.end());
}

std::string multipart(const std::string& tiff) {
    // The boundary "wcs" must match the Content-Type the test serves; the XML part comes first and
    // the TIFF part second.
    return "--wcs\r\nContent-Type: text/xml\r\n\r\n<Coverages><Coverage/></Coverages>\r\n--wcs\r\n"
           "Content-Type: image/tiff\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
           tiff + "\r\n--wcs--\r\n";
}

VxRef<VxOgcWcsDataSet> dataset(const LoopbackServer& srv, bool throwExceptions = false, const char* coverage = "dem") {
    VxOgcWcsDataSetParams p;
    p.name = "heights";
    p.url = srv.url("/wcs");
    p.coverageId = coverage;
    // Five seconds, unlike the ten used when only a URL and coverage are given.
    p.timeout = 5;
    p.throwExceptions = throwExceptions;
    return VxRef<VxOgcWcsDataSet>(new VxOgcWcsDataSet(p));
}

}  // namespace

// Built from a URL and a coverage alone: the defaults show in the exchange (version 1.1.1,
// ten seconds, lon/lat until the description says otherwise).
TEST(WcsDataSet, InitializesQueriesAndDecodesAMultipartAnswer) {
    LoopbackServer srv;
    Service().install(srv);
    srv.serve("/gc", multipart(floatTiff()), "multipart/mixed; boundary=wcs");
    VxRef<VxOgcWcsDataSet> d(new VxOgcWcsDataSet(srv.url("/wcs"), "dem"));
    d->name("heights");
    // Bounds come from the service, so setting them throws even before initialization.
    EXPECT_THROW(d->bounds(VxRect(0, 0, 1, 1)), VxXPropertyReadOnly);

    LogCapture log(VxLog::Debug);
    ASSERT_TRUE(d->initialize());
    EXPECT_EQ(log.count("Requesting WCS capabilities with timeout 10 seconds, URL: " + srv.url("/wcs")), 1u);
    // The numbers in parentheses are indices into the offered lists; PNG is passed over for the
    // GeoTIFF at index 1, and the EPSG 4326 URN reverses the axes.
    for (const char* line : {"Coverage id (0): dem", "Format (1): IMAGE/TIFF;subtype=geotiff", "Version: WCS 1.1.1",
                             "Reversed axis order: True", "Bounds (5, 45) (15, 55)"})
        EXPECT_EQ(log.count(line, VxLog::Debug), 1u) << line;
    EXPECT_EQ(d->bounds(), VxRect(5, 45, 15, 55));
    // After initialization the connection properties are frozen, so each setter throws.
    EXPECT_THROW(d->url("x"), VxXPropertyFrozen);
    EXPECT_THROW(d->coverageId("x"), VxXPropertyFrozen);
    EXPECT_THROW(d->version("x"), VxXPropertyFrozen);

    srv.clearRequests();
    VxRef<VxQueryResult> r = d->query(VxRect(10, 50, 11, 51));
    const std::string target =
        "/gc?map=x&service=WCS&version=1.1.1&request=GetCoverage&identifier=dem&format=IMAGE/TIFF;subtype=geotiff"
        "&boundingbox=50.000000,10.000000,51.000000,11.000000,urn:ogc:def:crs:EPSG::4326";
    EXPECT_EQ(srv.requests().at(0).target, target);
    EXPECT_EQ(log.count("OgcWcsDataSet heights: query = '" + srv.url(target) + "'", VxLog::Debug), 1u);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->featureCount(), 1u);
    VxRef<VxFeature> f = r->feature(0);
    // The feature shares the long/lat system object itself, compared by pointer.
    EXPECT_EQ(f->crs().get(), VxCrs::wgs84LongLat().get());
    const VxRef<VxRaster>& raster = f->rasterGeometry()->raster();
    EXPECT_EQ(f->rasterGeometry()->bounds(), VxRect(10, 50, 11, 51));
    ASSERT_EQ(raster->width(), 3);
    EXPECT_FLOAT_EQ(raster->sample(2, 1), 12.5f);
    EXPECT_FALSE(static_cast<VxSingleResult*>(r.get())->visualizer());

    // reset: initialized again on next use, properties no longer frozen; a copy keeps the choices.
    VxRef<VxOgcWcsDataSet> copy = d->clone().cast<VxOgcWcsDataSet>();
    EXPECT_EQ(copy->imageFormat(), d->imageFormat());
    EXPECT_EQ(copy->crsString(), "urn:ogc:def:crs:EPSG::4326");
    d->reset();
    EXPECT_FALSE(d->isInitialized());
    EXPECT_TRUE(d->getCoverageUrl().isEmpty());
    // Setting the version no longer throws once reset has cleared the initialized state.
    d->version("1.1.1");
}

// The format follows what the service offers; the box's axis order follows the system, whose
// URN is matched ignoring case against the built one and then kept as written.
TEST(WcsDataSet, FormatCoordinateSystemAndBoxOrder) {
    const std::string geo = "urn:ogc:def:crs:epsg::4326", merc = "urn:ogc:def:crs:EPSG::3857";
    const std::string latLon = "50.000000,10.000000,51.250000,11.000000";
    struct Case {
        std::string formats, described, expected, crs, box;
        VxRect bounds;
        bool warned;
    } cases[] = {
        {"<ows:Value>image/png</ows:Value><ows:Value>image/jpeg</ows:Value>", "", "image/tiff", geo, latLon,
         VxRect(5, 45, 15, 55), true},
        {"<ows:Value>application/x-geotiff</ows:Value>", "", "application/x-geotiff", merc,
         "10.000000,50.000000,11.000000,51.250000", VxRect(45, 5, 55, 15), false},
        {"<ows:Value>image/tiff</ows:Value><ows:Value>image/tiff;subtype=float32</ows:Value>",
         "<SupportedFormat>image/tiff;subtype=float32</SupportedFormat>", "image/tiff;subtype=float32", geo, latLon,
         VxRect(5, 45, 15, 55), false},
    };
    LoopbackServer srv;
    srv.serve("/gc", floatTiff(), "image/tiff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Service svc;
        svc.formats = c.formats;
        svc.describedFormats = c.described;
        svc.supportedCrs = svc.boxCrs = c.crs;
        // Each case reinstalls the documents on the same paths, replacing those of the previous
        // case.
        svc.install(srv);
        srv.clearRequests();
        LogCapture log(VxLog::Warning);
        VxRef<VxOgcWcsDataSet> d = dataset(srv);
        // /gc answers with a bare TIFF rather than multipart, which the query also decodes.
        EXPECT_TRUE(d->query(VxRect(10, 50, 11, 51.25)));
        EXPECT_EQ(srv.requests("/gc").at(0).target, "/gc?map=x&service=WCS&version=1.1.1&request=GetCoverage"
                                                     "&identifier=dem&format=" + c.expected + "&boundingbox=" + c.box +
                                                         "," + c.crs);
        EXPECT_EQ(d->bounds(), c.bounds);
        EXPECT_EQ(log.count("heights: No suitable image format exists in the WCS ('" + srv.url("/wcs") + "').",
                            VxLog::Warning),
                  c.warned ? 1u : 0u);
    }

    // An unknown coverage only warns.
    Service().install(srv);
    LogCapture log(VxLog::Warning);
    VxRef<VxOgcWcsDataSet> d = dataset(srv, false, "other");
    // The unknown coverage is only warned about, and no error is checked here.
    d->initialize();
    EXPECT_EQ(log.count("heights: Coverage id 'other' does not exists in the WCS ('" + srv.url("/wcs") + "')."), 1u);
}

TEST(WcsDataSet, InitializationFailuresAreReportedOrThrown) {
    LoopbackServer srv;
    Service svc;
    // An identifier that is not a URN gives no coordinate system, so initialization fails.
    svc.boxCrs = svc.supportedCrs = "EPSG:4326";  // no URN: no coordinate system
    svc.install(srv);
    {
        ErrorEvents events;
        LogCapture log(VxLog::Error);
        dataset(srv)->initialize();
        const std::string msg = "Unable to get coordinate reference system from WCS ('" + srv.url("/wcs") + "').";
        EXPECT_EQ(events.messages, std::vector<std::string>{msg});
        // The logged form separates the name with " : ", while the thrown form uses "heights: ".
        EXPECT_EQ(log.count("heights : " + msg, VxLog::Error), 1u);
    }
    EXPECT_EQ(thrown([&] { dataset(srv, true)->initialize(); }),
              "OgcWcsError: heights: Unable to get coordinate reference system from WCS ('" + srv.url("/wcs") + "').");

    LoopbackServer none;
    ErrorEvents events;
    // Nothing is served on this server, so even the capabilities request fails.
    dataset(none)->initialize();
    EXPECT_EQ(events.messages, std::vector<std::string>{"GetCapabilities failed ('" + none.url("/wcs") + "')."});
}

// Answers that are not a usable TIFF end in a null result and one error, never a crash.
TEST(WcsDataSet, BadAnswers) {
    const std::string tiff = floatTiff();
    std::string lying = tiff;
    // Bytes 4..7 of a TIFF header hold the offset of the first directory.
    lying[4] = '\x7f';  // first directory far beyond the end
    lying[5] = '\x7f';
    struct Case {
        const char* name;
        std::string body, type, logged;
    } cases[] = {
        {"truncated", tiff.substr(0, tiff.size() / 2), "image/tiff", ""},
        {"lying", lying, "image/tiff", ""},
        {"truncated in multipart", multipart(tiff.substr(0, 12)), "multipart/mixed; boundary=wcs", ""},
        {"png", "\x89PNG\r\n\x1a\n....", "image/png", "\x89PNG\r\n\x1a\n...."},
        {"exception text", "<ows:ExceptionReport><ows:Exception><ExceptionText>No such coverage</ExceptionText>",
         "text/xml", "No such coverage"},
        {"open only", "<r><ExceptionText>cut", "text/xml", "cut"},
        {"close first", "</ExceptionText><ExceptionText>x", "text/xml", ""},
        {"no text", "<ServiceExceptionReport/>", "application/xml", "<ServiceExceptionReport/>"},
    };
    LoopbackServer srv;
    Service().install(srv);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        srv.serve("/gc", c.body, c.type);
        ErrorEvents events;
        LogCapture log(VxLog::Warning);
        VxRef<VxOgcWcsDataSet> d = dataset(srv);
        EXPECT_FALSE(d->query(VxRect(1, 2, 3, 4)));
        ASSERT_EQ(events.messages.size(), 1u);
        // rfind at position 0 is a prefix test: the message must begin with the failure text and
        // the GetCoverage URL.
        EXPECT_EQ(events.messages[0].rfind("Failed to get raster from WCS ('" + srv.url("/gc?map=x&service=WCS"), 0), 0u);
        EXPECT_EQ(log.count("heights: Response from server was:\n" + c.logged, VxLog::Warning),
                  c.logged.empty() ? 0u : 1u);
    }

    // A failed transfer has its own message; with throwExceptions it is thrown.
    srv.serve("/gc", "", "text/xml", 404);
    ErrorEvents events;
    EXPECT_FALSE(dataset(srv)->query(VxRect(1, 2, 3, 4)));
    // A failed transfer reports this message rather than the raster-decoding one.
    EXPECT_EQ(events.messages, std::vector<std::string>{"Failed to get map image from WCS service."});
    VxRef<VxOgcWcsDataSet> d = dataset(srv, true);
    d->initialize();
    // With throwExceptions the failed query throws instead of returning null.
    EXPECT_THROW(d->query(VxRect(1, 2, 3, 4)), VxXOgcWcsError);
    d->reset();  // would block had the throw kept the lock
}
