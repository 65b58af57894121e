// `vxogc records URL [--start N] [--post] [--all]`: pages of a catalogue's service records
// as a table (identifier, type, title, online resources).
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "commands.h"
#include "ogc/cswservice.h"
#include "ogc/ogcservice.h"
#include "progress.h"
#include "vx/stringutils.h"
#include "vx/xmlutilities.h"

namespace {

// One catalogue entry reduced to the four table columns; any field may stay empty and is then
// printed as "-".
struct Record {
    std::string identifier, type, title;
    std::vector<std::string> links;
};

struct Page {
    // Each count is -1 when its attribute is absent; next is the position the following request
    // starts from.
    long long matched = -1, returned = 0, next = 0;
    std::vector<Record> records;
};

// The element names below are written as prefix.local with these prefixes, e.g.
// "csw.SearchResults".
void registerNamespaces(NamespaceStack& ns) {
    ns.registerPrefix("http://www.opengis.net/cat/csw/2.0.2", "csw");
    ns.registerPrefix("http://www.isotc211.org/2005/gmd", "gmd");
    ns.registerPrefix("http://www.isotc211.org/2005/gco", "gco");
    ns.registerPrefix("http://www.isotc211.org/2005/srv", "srv");
    ns.registerPrefix("http://purl.org/dc/elements/1.1/", "dc");
    ns.registerPrefix("http://purl.org/dc/terms/", "dct");
}

// First descendant (depth first, document order) with the given name.
const TiXmlElement* findDescendant(const NamespaceStack& ns, const TiXmlElement* e, const std::string& name) {
    // A child is tested before its own subtree, and a whole subtree before the next sibling, which
    // is document order.
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (ns.elementName(c) == name) return c;
        if (const TiXmlElement* d = findDescendant(ns, c, name)) return d;
    }
    return nullptr;
}

void collectDescendants(const NamespaceStack& ns, const TiXmlElement* e, const std::string& name,
                        std::vector<const TiXmlElement*>& out) {
    // Unlike findDescendant, this also goes into a matching element, so nested matches are
    // gathered too, all in document order.
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (ns.elementName(c) == name) out.push_back(c);
        collectDescendants(ns, c, name, out);
    }
}

// Text of the element at a path of child names below e; empty when absent.
std::string pathText(const NamespaceStack& ns, const TiXmlElement* e, std::initializer_list<const char*> path) {
    for (const char* step : path) {
        // A step that found nothing ends the walk at the next step with an empty string.
        if (!e) return std::string();
        e = ns.findChild(e, step);
    }
    return vxElementText(e).trimmed().str();
}

Record isoRecord(const NamespaceStack& ns, const TiXmlElement* md) {
    Record r;
    r.identifier = pathText(ns, md, {"gmd.fileIdentifier", "gco.CharacterString"});
    // The first scope code anywhere in the record gives the type: its codeListValue attribute, or
    // its text when the attribute is missing or empty.
    if (const TiXmlElement* scope = findDescendant(ns, md, "gmd.MD_ScopeCode")) {
        const char* v = scope->Attribute("codeListValue");
        r.type = v && *v ? v : vxElementText(scope).trimmed().str();
    }
    // The title comes from the first citation under identificationInfo, which must be a direct
    // child of the record, so citations elsewhere are not taken.
    if (const TiXmlElement* info = ns.findChild(md, "gmd.identificationInfo"))
        if (const TiXmlElement* cit = findDescendant(ns, info, "gmd.CI_Citation"))
            r.title = pathText(ns, cit, {"gmd.title", "gco.CharacterString"});
    std::vector<const TiXmlElement*> resources;
    // Every online resource in the record, at any depth, adds a link when its linkage URL is not
    // empty.
    collectDescendants(ns, md, "gmd.CI_OnlineResource", resources);
    for (const TiXmlElement* res : resources) {
        const std::string url = pathText(ns, res, {"gmd.linkage", "gmd.URL"});
        if (!url.empty()) r.links.push_back(url);
    }
    return r;
}

Record dcRecord(const NamespaceStack& ns, const TiXmlElement* rec) {
    Record r;
    // Only direct children count; the first identifier, title and type are kept and later ones
    // ignored, while every non-empty references or URI element adds a link.
    for (const TiXmlElement* c = rec->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string n = ns.elementName(c);
        const std::string t = vxElementText(c).trimmed().str();
        if (n == "dc.identifier" && r.identifier.empty()) r.identifier = t;
        else if (n == "dc.title" && r.title.empty()) r.title = t;
        else if (n == "dc.type" && r.type.empty()) r.type = t;
        else if ((n == "dct.references" || n == "dc.URI") && !t.empty()) r.links.push_back(t);
    }
    return r;
}

Page readPage(const TiXmlDocument& doc) {
    Page page;
    NamespaceStack ns;
    registerNamespaces(ns);
    const TiXmlElement* root = doc.RootElement();
    // The results are looked for anywhere under the root, so a wrapper around them does not
    // matter; an answer without them fails here.
    const TiXmlElement* results = root ? findDescendant(ns, root, "csw.SearchResults") : nullptr;
    if (!results) throw std::runtime_error("the answer holds no search results");
    auto number = [&](const char* name) -> long long {
        const char* v = results->Attribute(name);
        return v ? VxStringUtils::atoi64(v) : -1;
    };
    page.matched = number("numberOfRecordsMatched");
    page.returned = number("numberOfRecordsReturned");
    page.next = number("nextRecord");
    // Only direct children of the results are read as records, and other element kinds are
    // skipped, so records.size() can be smaller than returned.
    for (const TiXmlElement* c = results->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const std::string n = ns.elementName(c);
        if (n == "gmd.MD_Metadata") page.records.push_back(isoRecord(ns, c));
        else if (n == "csw.Record" || n == "csw.SummaryRecord" || n == "csw.BriefRecord")
            page.records.push_back(dcRecord(ns, c));
    }
    return page;
}

std::string clip(const std::string& s, size_t width) {
    // Cuts the text to width with "..." in the last three places: at width 10, "abcdefghijkl"
    // becomes "abcdefg...". The widths passed are at least 4, so width - 3 stays positive.
    return s.size() <= width ? s : s.substr(0, width - 3) + "...";
}

void printTable(const std::vector<Record>& records) {
    // The widths start at the header lengths (IDENTIFIER is 10 characters, TYPE 4, TITLE 5) and
    // grow to the longest value, capped at 40, 12 and 50.
    size_t wid = 10, wtype = 4, wtitle = 5;
    for (const Record& r : records) {
        wid = std::max(wid, std::min<size_t>(r.identifier.size(), 40));
        wtype = std::max(wtype, std::min<size_t>(r.type.size(), 12));
        wtitle = std::max(wtitle, std::min<size_t>(r.title.size(), 50));
    }
    auto row = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        // Each column is padded so the next one starts two spaces after the widest cell: with
        // widths 10, 4 and 5, type starts at 12, title at 18 and links at 25.
        std::string line = clip(a, wid);
        line.resize(wid + 2, ' ');
        line += clip(b, wtype);
        line.resize(wid + wtype + 4, ' ');
        line += clip(c, wtitle);
        line.resize(wid + wtype + wtitle + 6, ' ');
        line += d;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << "\n";
    };
    row("IDENTIFIER", "TYPE", "TITLE", "ONLINE RESOURCES");
    for (const Record& r : records) {
        std::string links;
        // Links are joined by single spaces and never clipped, so the last column can run as long
        // as it needs.
        for (const std::string& l : r.links) links += (links.empty() ? "" : " ") + l;
        row(r.identifier.empty() ? "-" : r.identifier, r.type.empty() ? "-" : r.type, r.title.empty() ? "-" : r.title,
            links.empty() ? "-" : links);
    }
}

}  // namespace

int cmdRecords(const CliOptions& o) {
    if (o.positional.size() != 1)
        throw UsageError(o.positional.empty() ? "records needs the catalogue URL" : "records takes one URL");
    VxString url = o.positional[0];
    const bool post = o.flag("post");
    // GET parameters follow the URL directly.
    if (!post) url = VxOgcService::readyForParameters(url);
    long long start = 1;
    if (o.has("start")) {
        const std::string& text = o.value("start");
        char* end = nullptr;
        start = std::strtoll(text.c_str(), &end, 10);
        // The position is capped at 0x7fffffff because getRecords takes it as an int.
        if (text.empty() || *end || start < 1 || start > 0x7fffffff)
            throw UsageError("--start needs a record position from 1");
    }
    const bool all = o.flag("all");
    Progress progress;
    // While both live, engine log lines clear the status line before they print.
    ProgressLog log(progress);

    std::vector<Record> records;
    long long matched = -1;
    // At most 100000 pages are read, which stops the walk even when the catalogue keeps moving on.
    for (int pages = 0; pages < 100000; ++pages) {
        TiXmlDocument doc;
        if (!VxCswService::getRecords(url, doc, static_cast<int>(start), post, o.timeout))
            throw std::runtime_error("GetRecords failed at position " + std::to_string(start));
        Page page = readPage(doc);
        // Kept from the last page read, which is the figure the summary prints.
        matched = page.matched;
        records.insert(records.end(), page.records.begin(), page.records.end());
        if (all)
            progress.show("records " + std::to_string(records.size()) +
                          (matched >= 0 ? "/" + std::to_string(matched) : std::string()));
        // Stop when the catalogue has no more, or when it would not move on.
        if (!all || page.next <= start || page.records.empty() || (matched >= 0 && page.next > matched)) break;
        // The next start position goes on the wire as an int: refuse what would wrap.
        if (page.next > 0x7fffffff) {
            // Ends the status line first, so the warning starts in the first column.
            progress.finish();
            std::cerr << "vxogc: the catalogue's nextRecord " << page.next << " is out of range; walk stopped\n";
            break;
        }
        // With start 1, a page of ten and nextRecord 11, the next request starts at 11; a
        // nextRecord not above start has already stopped the loop.
        start = page.next;
    }
    // Ends the status line before the table, so the table starts on a line of its own.
    progress.finish();
    printTable(records);
    std::cout << records.size() << " record(s)";
    if (matched >= 0) std::cout << " of " << matched << " matched";
    std::cout << "\n";
    return 0;
}
