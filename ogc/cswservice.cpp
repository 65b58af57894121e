/*
 * Fetches a CSW catalogue's capabilities and pages of GetRecords results. getCapabilities takes
 * any credentials out of the URL, downloads the body and hands it to parseCapabilities. That
 * function loads the XML, checks the root and the version, then runs a CapabilitiesWalk, which
 * passes each top-level section to a VxOwsCommonWalk; that walk fills title, abstract, keywords
 * and provider and calls back once per operation. getRecords builds its request with
 * recordsParameters, appended to the URL for GET or sent as the body for POST, then blanks any
 * DOCTYPE and parses the answer under a nesting guard into the caller's document.
 */
#include "ogc/cswservice.h"

#include "ogc/errors.h"
#include "ogc/http/exchange.h"
#include "ogc/owscommon.h"
#include "vx/log.h"
#include "vx/stringutils.h"
#include "vx/xmlutilities.h"

const char* const VxCswService::kPlainConstraint =
    "<ogc:Filter xmlns:ogc=\"http://www.opengis.net/ogc\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<ogc:PropertyIsEqualTo matchCase=\"false\"><ogc:PropertyName>dc:type</ogc:PropertyName>"
    "<ogc:Literal>service</ogc:Literal></ogc:PropertyIsEqualTo></ogc:Filter>";

const char* const VxCswService::kEncodedConstraint =
    "%3Cogc:Filter%20xmlns:ogc%3D%22http%3A//www.opengis.net/ogc%22%20"
    "xmlns:dc%3D%22http%3A//purl.org/dc/elements/1.1/%22%3E"
    "%3Cogc:PropertyIsEqualTo%20matchCase%3D%22false%22%3E%3Cogc:PropertyName%3Edc:type%3C/ogc:PropertyName%3E"
    "%3Cogc:Literal%3Eservice%3C/ogc:Literal%3E%3C/ogc:PropertyIsEqualTo%20%3E%3C/ogc:Filter%3E";

namespace {

// Holds references to the namespace stack and the record, so it must not outlive either; run() is
// its only entry point.
class CapabilitiesWalk {
public:
    // ows_ is declared after ns_ and caps_, so both references are bound before its constructor
    // runs and before the operation callback can use them.
    CapabilitiesWalk(NamespaceStack& ns, VxCswCapabilities& caps)
        : ns_(ns), caps_(caps),
          ows_(ns, {&caps.title, &caps.abstract, &caps.keywords, &caps.providerName},
               [this](const TiXmlElement* op) { operation(op); }) {}

    void run(const TiXmlElement* root) {
        for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
            ows_.section(c, ns_.elementName(c));
    }

private:
    void operation(const TiXmlElement* op) {
        // The entry is added first, so an operation with no name and no DCP still takes its place
        // in document order; its name stays empty when the attribute is missing or empty.
        caps_.operations.emplace_back();
        VxCswCapabilities::Operation& o = caps_.operations.back();
        const char* name = ns_.findAttribute(op, "name");
        if (name && *name) o.name = name;
        // Each ows.DCP child receives the same getUrl and postUrl strings of this operation to
        // fill.
        for (const TiXmlElement* d = op->FirstChildElement(); d; d = d->NextSiblingElement())
            if (ns_.elementName(d) == "ows.DCP") ows_.dcpAddresses(d, o.getUrl, o.postUrl);
    }

    NamespaceStack& ns_;
    VxCswCapabilities& caps_;
    VxOwsCommonWalk ows_;
};

}  // namespace

VxRef<VxCswCapabilities> VxCswService::getCapabilities(const VxString& url, int timeout) {
    // The only credentials a catalogue request carries are those written into its URL.
    VxString target = url, user, password;
    vxTakeUrlCredentials(target, user, password);
    VxHttpResponse response;
    // A failed transfer returns null, as a wrong root does, so callers cannot tell the two apart.
    if (!httpGet(target.toActiveCP(), response, timeout, user.toUtf8(), password.toUtf8())) return nullptr;
    return parseCapabilities(response.data);
}

VxRef<VxCswCapabilities> VxCswService::parseCapabilities(const std::string& body) {
    TiXmlDocument doc;
    VxString error;
    int row = 0;
    const auto loaded = VxXmlUtilities::loadXml(VxString::fromUtf8(body).str(), doc, error, row, false);
    // A body without any element is no capabilities document, as a wrong root is not.
    if (loaded == VxXmlUtilities::LoadResult::NoRoot) return nullptr;
    if (loaded != VxXmlUtilities::LoadResult::Ok) {
        // TinyXML's own description is preferred when it recorded an error; otherwise loadXml's
        // message is used, and the row goes in as text.
        const char* desc = doc.Error() ? doc.ErrorDesc() : nullptr;
        throw VxXGetCapabilitiesXmlError("cswservice", __LINE__, VxStringUtils::itoa(row),
                                         desc ? VxString(desc) : error);
    }
    VxRef<VxCswCapabilities> caps(new VxCswCapabilities());
    NamespaceStack ns;
    // The 2.0.2 URI and the bare cat/csw URI map to the same "csw" prefix, so elementName gives
    // "csw.Capabilities" for either version's root.
    ns.registerPrefix("http://www.opengis.net/cat/csw/2.0.2", "csw");
    ns.registerPrefix("http://www.opengis.net/cat/csw", "csw");
    ns.registerPrefix("http://www.opengis.net/ows", "ows");
    ns.registerPrefix("http://www.w3.org/1999/xlink", "xlink");
    const TiXmlElement* root = doc.FirstChildElement();
    if (!root || ns.elementName(root) != "csw.Capabilities") return nullptr;
    NamespaceStackEntry entry(ns, root);
    const char* v = root->Attribute("version");
    // A missing version attribute becomes an empty string and falls through to the
    // unsupported-version throw.
    const VxString version = v ? v : "";
    if (version == "2.0.2") caps->version = 2;
    else if (version == "2.0.1") caps->version = 1;
    else throw VxXCswVersionNotSupported("cswservice", __LINE__, version);
    // Only the direct children of root are walked here; deeper elements are left to
    // VxOwsCommonWalk.
    CapabilitiesWalk(ns, *caps).run(root);
    return caps;
}

// Every parameter ends in "&". Example: recordsParameters(26, true) ends in
// "maxRecords=25&startPosition=26&", which is the page after one starting at 1, matching
// kPageSize.
std::string VxCswService::recordsParameters(int startPosition, bool encoded) {
    std::string p;
    p += "service=CSW&";
    p += "request=GetRecords&";
    p += "resultType=results&";
    p += "outputSchema=http://www.isotc211.org/2005/gmd&";
    p += "outputFormat=application/xml&";
    p += "constraintLanguage=FILTER&";
    p += "typeNames=gmd:MD_Metadata&";
    p += "CONSTRAINT_LANGUAGE_VERSION=1.1.0&";
    p += "CONSTRAINT=";
    // GET carries the constraint inside the URL, so it needs the percent-encoded form; a POST body
    // takes the plain XML.
    p += encoded ? kEncodedConstraint : kPlainConstraint;
    p += "&";
    p += "maxRecords=25&";
    p += "startPosition=" + VxStringUtils::itoa(startPosition).str() + "&";
    return p;
}

bool VxCswService::getRecords(const VxString& url, TiXmlDocument& document, int startPosition, bool post,
                              int timeout) {
    VxString target = url, user, password;
    vxTakeUrlCredentials(target, user, password);
    VxLog::logf(VxLog::Info, "Requesting CS/W records starting with position %1% and with timeout %2% seconds, URL: %3%",
                startPosition, timeout, target);
    VxHttpResponse response;
    bool ok;
    if (post) {
        ok = httpPost(target.toActiveCP(), VxString(recordsParameters(startPosition, false)).toActiveCP(), response,
                      timeout, user.toUtf8(), password.toUtf8());
    } else {
        // The parameters are glued straight onto target with no separator added, so url must
        // already end in "?" or "&".
        ok = httpGet((target + recordsParameters(startPosition, true)).toActiveCP(), response, timeout, user.toUtf8(),
                     password.toUtf8());
    }
    if (!ok) return false;
    // No DTD is ever read: a DOCTYPE turns into blanks of the same length. One without an
    // end is left for the parser to refuse.
    std::string body = response.data;
    VxXmlUtilities::blankDoctype(body);
    // A false result here means the body was refused before or during parsing; the log reports it
    // as too deep a nesting.
    if (!VxXmlUtilities::parseGuarded(body, document)) {
        VxLog::error("CS/W records page refused: Error document nested too deeply.");
        return false;
    }
    // A body the parser swallows whole (an unfinished declaration) holds no page.
    return !document.Error() && document.RootElement() != nullptr;
}
