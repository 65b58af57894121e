/*
 * Reads raster pictures from one WCS coverage. doInitialize negotiates capabilities through
 * VxWcsService, picks a TIFF-like format, matches the service's spelling of its CRS and keeps the
 * GetCoverage URL and bounds; doQuery turns each rectangle into one GetCoverage GET and decodes
 * the answer with vxWcsCoverageImage. State is read and written under the dataset mutex, and
 * failures go through handleError, which either throws or raises an error event and logs.
 */
#include "ogc/ogcwcsdataset.h"

#include <algorithm>
#include <istream>

#include "ogc/MemInput.h"
#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/ogcservice.h"
#include "ogc/wcsservice.h"
#include "vx/imagehandler.h"
#include "vx/log.h"
#include "vx/runtime.h"
#include "vx/stringutils.h"

VX_IMPLEMENT_CLASS(VxOgcWcsDataSet, VxDataSet, 11)

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Where the TIFF image starts inside a text-flagged answer (a multipart body or an XML
// envelope), or npos. The earlier of the two byte orders wins, so that bytes inside one
// image are never taken for the start of another.
size_t findTiffHeader(const std::string& data) {
    static const std::string little("II*\0", 4);
    static const std::string big("MM\0*", 4);
    // When a marker is absent its find gives npos, the largest size_t, so min yields a real
    // position whenever either marker occurs.
    return std::min(data.find(little), data.find(big));
}

// The MIME type without parameters, so "image/tiff; x=y" is still TIFF.
bool isTiffContentType(const std::string& contentType) {
    // Everything before the first ";" is trimmed and compared without regard to case; text with no
    // ";" is taken whole because find gives npos.
    const VxString type = VxString(contentType.substr(0, contentType.find(';'))).trimmed();
    return VxStringUtils::isEqualIgnoreCase(type, "image/tiff") ||
           VxStringUtils::isEqualIgnoreCase(type, "image/geotiff") || VxStringUtils::isEqualIgnoreCase(type, "tiff");
}

// The text of an exception answer worth logging.
std::string exceptionDetail(const std::string& data) {
    static const std::string open = "<ExceptionText>";
    static const std::string close = "</ExceptionText>";
    const size_t at = data.find(open);
    if (at == std::string::npos) return data;
    const size_t from = at + open.size();
    // The closing tag is searched from the start, so one before the opening tag gives empty text;
    // a missing closing tag gives everything after the opening one, and no opening tag gives the
    // whole answer.
    const size_t end = data.find(close);
    if (end == std::string::npos) return data.substr(from);
    if (end < from) return std::string();
    return data.substr(from, end - from);
}

// Why negotiation failed: the capabilities could not be had, the service lists no such
// coverage, or it would not describe one it lists.
VxString negotiationFailure(const VxString& url, const VxString& coverageId, const VxRef<VxWcsCapabilities>& listed) {
    const VxString shown = vxUrlForDisplay(url);
    if (!listed) return "GetCapabilities failed ('" + shown + "').";
    const VxVec<VxString>& ids = *listed->coverageIds;
    // An empty list cannot tell a missing coverage from a refused description, so it is reported
    // as a DescribeCoverage failure, as is an id that is listed.
    if (ids.empty() || std::find(ids.begin(), ids.end(), coverageId) != ids.end())
        return "DescribeCoverage of '" + coverageId + "' failed ('" + shown + "').";
    return "no coverage '" + coverageId + "' in the WCS ('" + shown + "'); it has " +
           VxStringUtils::someOf(std::vector<VxString>(ids.begin(), ids.end())) + ".";
}

}  // namespace

VxRef<VxRasterGeometry> vxWcsCoverageImage(const VxHttpResponse& response, std::string& detail) {
    detail.clear();
    const std::string& data = response.data;
    size_t start = std::string::npos;
    // A text-flagged answer (xml == 1) is searched for the TIFF header; otherwise the content type
    // alone decides, and the image then starts at byte 0.
    if (response.xml == 1) start = findTiffHeader(data);
    else if (isTiffContentType(response.contentType)) start = 0;
    // Only this branch fills detail; when a start was found but decoding gives null, detail stays
    // cleared.
    if (start == std::string::npos) {
        detail = exceptionDetail(data);
        return nullptr;
    }
    // The stream covers the answer from the header to its end, so bytes before it, such as
    // multipart headers, are skipped.
    MemInput buffer(data.data() + start, data.data() + data.size());
    std::istream in(&buffer);
    return VxImageHandler::streamIn("tiff", nullptr, in);
}

VxOgcWcsDataSet::VxOgcWcsDataSet(const VxString& url, const VxString& coverageId)
    : VxDataSet(VxCrs::wgs84LongLat(), false), url_(url), coverageId_(coverageId) {
    // Credentials written into the URL move into user_ and password_, as on every path that sets
    // url_.
    vxTakeUrlCredentials(url_, user_, password_);
}

VxOgcWcsDataSet::VxOgcWcsDataSet(const VxOgcWcsDataSetParams& p)
    : VxDataSet(p, false), url_(p.getUrl()), coverageId_(p.getCoverageId()), version_(p.getVersion()),
      user_(p.getUser()), password_(p.getPassword()), timeout_(p.getTimeout()),
      throwExceptions_(p.getThrowExceptions()) {
    vxTakeUrlCredentials(url_, user_, password_);
    // Network settings are applied only after the credentials have been taken out of the URL.
    if (p.network) p.network->applyTo(url_);
}

VxOgcWcsDataSet::VxOgcWcsDataSet(const VxOgcWcsDataSet& o)
    : VxDataSet(o), timeout_(o.timeout_), throwExceptions_(o.throwExceptions_) {
    // The source is locked while its strings are copied, so a concurrent initialization of it is
    // not seen half done; timeout_ and throwExceptions_ are copied before the lock is taken.
    Guard g(o.mutex());
    user_ = o.user_;
    password_ = o.password_;
    url_ = o.url_;
    coverageId_ = o.coverageId_;
    version_ = o.version_;
    getCoverageUrl_ = o.getCoverageUrl_;
    imageFormat_ = o.imageFormat_;
    crsString_ = o.crsString_;
    bounds_ = o.bounds_;
}

VxOgcWcsDataSet::~VxOgcWcsDataSet() = default;

VxRef<VxEngineObject> VxOgcWcsDataSet::cloneWithMap(VxOperatorMap* map) const {
    VxRef<VxOgcWcsDataSet> copy(new VxOgcWcsDataSet(*this));
    // Recording the source-to-copy pair lets the caller map references to this dataset onto the
    // copy.
    if (map) map->put(this, copy.get());
    return copy;
}

VxString VxOgcWcsDataSet::url() const {
    Guard g(mutex());
    return url_;
}

VxString VxOgcWcsDataSet::coverageId() const {
    Guard g(mutex());
    return coverageId_;
}

VxString VxOgcWcsDataSet::version() const {
    Guard g(mutex());
    return version_;
}

void VxOgcWcsDataSet::url(const VxString& v) {
    Guard g(mutex());
    // Changing the service identity after initialization throws; reset clears the initialized
    // state so it can be set again.
    if (isInitialized()) throw VxXPropertyFrozen("ogcwcsdataset", __LINE__, "\"OgcWcsDataSet.Url\"");
    url_ = v;
    vxTakeUrlCredentials(url_, user_, password_);
}

VxString VxOgcWcsDataSet::user() const {
    Guard g(mutex());
    return user_;
}

VxString VxOgcWcsDataSet::password() const {
    Guard g(mutex());
    return password_;
}

void VxOgcWcsDataSet::user(const VxString& u) {
    Guard g(mutex());
    user_ = u;
}

void VxOgcWcsDataSet::password(const VxString& p) {
    Guard g(mutex());
    password_ = p;
}

void VxOgcWcsDataSet::coverageId(const VxString& v) {
    Guard g(mutex());
    if (isInitialized()) throw VxXPropertyFrozen("ogcwcsdataset", __LINE__, "\"OgcWcsDataSet.CoverageId\"");
    coverageId_ = v;
}

void VxOgcWcsDataSet::version(const VxString& v) {
    Guard g(mutex());
    if (isInitialized()) throw VxXPropertyFrozen("ogcwcsdataset", __LINE__, "\"OgcWcsDataSet.Version\"");
    version_ = v;
}

void VxOgcWcsDataSet::bounds(const VxRect&) {
    throw VxXPropertyReadOnly("ogcwcsdataset", __LINE__, "\"OgcWcsDataSet.Bounds\"");
}

VxString VxOgcWcsDataSet::imageFormat() const {
    Guard g(mutex());
    return imageFormat_;
}

VxString VxOgcWcsDataSet::crsString() const {
    Guard g(mutex());
    return crsString_;
}

VxString VxOgcWcsDataSet::getCoverageUrl() const {
    Guard g(mutex());
    return getCoverageUrl_;
}

void VxOgcWcsDataSet::reset() {
    Guard g(mutex());
    clearStateFlags();
    // Only the GetCoverage URL is cleared; imageFormat_, crsString_ and bounds_ keep their values
    // until the next initialization sets them.
    getCoverageUrl_ = VxString();
}

VxRect VxOgcWcsDataSet::doBounds() {
    Guard g(mutex());
    return bounds_;
}

void VxOgcWcsDataSet::handleError(const VxString& message) {
    // With throwExceptions_ set, the message, prefixed by the dataset name, leaves as
    // VxXOgcWcsError; otherwise it is raised as an error event and logged, and the caller must
    // return on its own.
    if (throwExceptions_) throw VxXOgcWcsError("ogcwcsdataset", __LINE__, name() + ": " + message);
    VxRuntime::errorEvent().raise(this, VxErrorEventArgs{message});
    VxLog::logf(VxLog::Error, "%1% : %2%", name(), message);
}

bool VxOgcWcsDataSet::setImageFormat(const VxVec<VxString>& formats, const VxString& key) {
    for (const VxString& f : formats) {
        // key is matched against the lower-cased format, so it must itself be lower case; the
        // first format containing it wins.
        if (f.toLower().contains(key)) {
            imageFormat_ = f;
            break;
        }
    }
    // The result tests imageFormat_ after the scan, so a format kept from an earlier
    // initialization also counts.
    return !imageFormat_.isEmpty();
}

VxString VxOgcWcsDataSet::getCrsString() {
    if (!crsString_.isEmpty()) return crsString_;
    const VxRef<VxCrs> c = crs();
    // Example: authority "epsg" and code "4326" give "urn:ogc:def:crs:EPSG::4326"; without a CRS
    // the string stays empty and nothing is cached.
    if (c) crsString_ = "urn:ogc:def:crs:" + c->authority().toUpper() + "::" + c->code();
    return crsString_;
}

void VxOgcWcsDataSet::doInitialize() {
    Guard g(mutex());
    VxLog::logf(VxLog::Info, "Requesting WCS capabilities with timeout %1% seconds, URL: %2%", timeout_, vxUrlForDisplay(url_));
    // listed is passed so that, on failure, negotiationFailure can tell from it whether the
    // coverage was listed at all.
    VxRef<VxWcsCapabilities> listed;
    VxRef<VxWcsCapabilities> caps =
        VxWcsService::negotiateCapabilities(url_, coverageId_, timeout_, user_, password_, &listed);
    if (!caps) {
        handleError(negotiationFailure(url_, coverageId_, listed));
        return;
    }
    VxLog::logf(VxLog::Debug, "Abstract: %1%", caps->abstract);

    bool found = false;
    for (size_t i = 0; i < caps->coverageIds->size(); ++i) {
        const VxString& id = (*caps->coverageIds)[i];
        VxLog::logf(VxLog::Debug, "Coverage id (%1%): %2%", i, id);
        if (id == coverageId_) found = true;
    }
    // An unlisted coverage id is only a warning; initialization goes on with the capabilities
    // negotiated for it.
    if (!found)
        VxLog::warning((name() + ": Coverage id '" + coverageId_ + "' does not exists in the WCS ('" +
                        vxUrlForDisplay(url_) + "').")
                           .str());

    for (size_t i = 0; i < caps->formats->size(); ++i)
        VxLog::logf(VxLog::Debug, "Format (%1%): %2%", i, (*caps->formats)[i]);

    // The coverage's own formats come first: the service-wide list may offer a TIFF
    // flavour that does not keep this coverage's sample type.
    bool chosen = false;
    // Each list is tried with all three keys in order before the next list. Example:
    // ["image/geotiff", "image/tiff"] gives "image/tiff", because the whole list is scanned for
    // that key first.
    for (const VxVec<VxString>* list : {caps->supportedFormats.get(), caps->formats.get()}) {
        if (list->empty()) continue;
        chosen = setImageFormat(*list, "image/tiff") || setImageFormat(*list, "image/geotiff") ||
                 setImageFormat(*list, "tiff");
        if (chosen) break;
    }
    // With no match in either list the request still asks for "image/tiff".
    if (!chosen) {
        VxLog::warning((name() + ": No suitable image format exists in the WCS ('" + vxUrlForDisplay(url_) + "').").str());
        imageFormat_ = "image/tiff";
    }

    for (size_t i = 0; i < caps->epsgIds->size(); ++i)
        VxLog::logf(VxLog::Debug, "EPSG id (%1%): %2%", i, (*caps->epsgIds)[i]);
    size_t k = 0;
    for (const VxString& kw : caps->keywords) VxLog::logf(VxLog::Debug, "Keyword (%1%): %2%", k++, kw);

    VxLog::logf(VxLog::Debug, "Get describe coverage: %1%", vxUrlForDisplay(caps->describeCoverageGetUrl));
    getCoverageUrl_ = caps->getCoverageGetUrl;
    VxLog::logf(VxLog::Debug, "Get get coverage: %1%", vxUrlForDisplay(getCoverageUrl_));
    VxLog::logf(VxLog::Debug, "Post describe coverage: %1%", vxUrlForDisplay(caps->describeCoveragePostUrl));
    VxLog::logf(VxLog::Debug, "Post get coverage: %1%", vxUrlForDisplay(caps->getCoveragePostUrl));
    VxLog::logf(VxLog::Debug, "Title: %1%", caps->title);
    if (caps->version == 0) VxLog::debug("Version: WCS 1.1.1");

    if (!caps->crs) {
        handleError("Unable to get coordinate reference system from WCS ('" + vxUrlForDisplay(url_) + "').");
        return;
    }

    // The service's CRS list is compared without regard to case and the matching entry's own
    // spelling is sent; with several matches the last one is kept.
    crsString_ = "urn:ogc:def:crs:" + caps->crsAuthority + "::" + caps->crsCode;
    bool matched = false;
    for (size_t i = 0; i < caps->supportedCrs->size(); ++i) {
        const VxString& s = (*caps->supportedCrs)[i];
        VxLog::logf(VxLog::Debug, "CRS (%1%): %2%", i, s);
        if (VxStringUtils::isEqualIgnoreCase(s, crsString_)) {
            crsString_ = s;
            VxLog::logf(VxLog::Debug, "Using CRS: %1%", crsString_);
            matched = true;
        }
    }
    // Without a match the CRS and bounds are not taken over, so bounds_ keeps its earlier or
    // default whole-world value.
    if (!matched) {
        handleError("No suitable coordinate reference system exists in the WCS ('" + vxUrlForDisplay(url_) + "').");
        return;
    }

    crs(caps->crs);
    bounds_ = caps->bounds;
    VxLog::logf(VxLog::Debug, "Reversed axis order: %1%", VxOgcService::switchXY(caps->crs) ? "True" : "False");
    VxLog::logf(VxLog::Debug, "Bounds (%1%, %2%) (%3%, %4%)", bounds_.minx, bounds_.miny, bounds_.maxx, bounds_.maxy);
}

VxRef<VxQueryResult> VxOgcWcsDataSet::doQuery(const VxRef<VxLayerInfo>&, const VxRect& rect, VxRef<VxQuery>,
                                              const VxRef<VxVec<VxId>>&) {
    Guard g(mutex());
    // Plain join: a GetCoverage URL with a query gets "&", one without gets "?", before the
    // parameters.
    VxString url = VxOgcService::readyForParameters(getCoverageUrl_);
    url += "service=WCS";
    url += "&version=" + version_;
    url += "&request=GetCoverage";
    url += "&identifier=" + coverageId_;
    url += "&format=" + imageFormat_;
    url += "&boundingbox=";
    const VxRef<VxCrs> system = crs();
    // For systems whose registry axes are not east then north the box is sent as
    // miny,minx,maxy,maxx.
    const bool swap = VxOgcService::switchXY(system);
    const double values[4] = {swap ? rect.miny : rect.minx, swap ? rect.minx : rect.miny,
                              swap ? rect.maxy : rect.maxx, swap ? rect.maxx : rect.maxy};
    for (int i = 0; i < 4; ++i) {
        if (i) url += ",";
        url += VxStringBuilder::fixed(values[i], 6);
    }
    // The CRS URN follows the four numbers as a fifth comma-separated value; getCrsString builds
    // it from crs() when initialization left it empty.
    url += "," + getCrsString();
    VxLog::logf(VxLog::Debug, "OgcWcsDataSet %1%: query = '%2%'", name(), vxUrlForDisplay(url));

    VxHttpResponse response;
    if (!httpGet(url.toActiveCP(), response, timeout_, user_.toUtf8(), password_.toUtf8())) {
        handleError("Failed to get map image from WCS service.");
        return nullptr;
    }

    std::string detail;
    if (VxRef<VxRasterGeometry> geometry = vxWcsCoverageImage(response, detail)) {
        // The request asked for exactly rect, so the decoded raster is placed on it.
        geometry->bounds(rect);
        VxRef<VxFeature> feature(new VxFeature(geometry, system, VxId(), false));
        return VxRef<VxQueryResult>(new VxSingleResult(feature, nullptr));
    }
    // The server's exception text is logged first, so the error itself carries only the request
    // URL.
    if (!detail.empty()) VxLog::logf(VxLog::Warning, "%1%: Response from server was:\n%2%", name(), detail);
    handleError("Failed to get raster from WCS ('" + vxUrlForDisplay(url) + "')");
    return nullptr;
}
