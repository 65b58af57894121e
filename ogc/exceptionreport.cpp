/*
 * Pulls the code and text of each exception out of a service's XML error reply. The string
 * overload rejects anything that does not parse, or whose root, without its prefix, is neither
 * ServiceExceptionReport nor ExceptionReport. The element overload then walks the root's direct
 * children, and the summary joins the results into one line.
 */
#include "ogc/exceptionreport.h"

#include <tinyxml.h>

#include "vx/xmlutilities.h"

namespace {
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Drops any namespace prefix, so "ows:Exception" and "Exception" compare alike; the namespace
// itself is never checked.
std::string localName(const TiXmlElement* e) {
    const std::string& q = e->ValueStr();
    const size_t colon = q.find(':');
    return colon == std::string::npos ? q : q.substr(colon + 1);
}
}  // namespace

std::vector<VxServiceExceptionItem> vxServiceExceptions(const TiXmlElement* root) {
    std::vector<VxServiceExceptionItem> out;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        VxServiceExceptionItem item;
        if (localName(e) == "ServiceException") {
            if (const char* c = e->Attribute("code")) item.code = c;
            item.text = trimmed(vxElementText(e).str());
        } else if (localName(e) == "Exception") {
            if (const char* c = e->Attribute("exceptionCode")) item.code = c;
            for (const TiXmlElement* t = e->FirstChildElement(); t; t = t->NextSiblingElement())
                if (localName(t) == "ExceptionText")
                    item.text += (item.text.empty() ? "" : " ") + trimmed(vxElementText(t).str());
        } else {
            continue;
        }
        // Elements with neither a code nor text are skipped, so a report with only empty entries
        // gives an empty list and an empty summary.
        if (!item.code.empty() || !item.text.empty()) out.push_back(item);
    }
    return out;
}

std::vector<VxServiceExceptionItem> vxServiceExceptions(const std::string& document) {
    TiXmlDocument doc;
    VxString error;
    // A text with no '<' cannot be XML, so it is turned away before any parse.
    if (document.find('<') == std::string::npos || !VxXmlUtilities::loadXmlFromString(document, doc, error) ||
        !doc.RootElement())
        return {};
    const std::string name = localName(doc.RootElement());
    if (name != "ServiceExceptionReport" && name != "ExceptionReport") return {};
    return vxServiceExceptions(doc.RootElement());
}

std::string vxServiceExceptionSummary(const std::string& document) {
    std::string out;
    for (const VxServiceExceptionItem& e : vxServiceExceptions(document))
        out += (out.empty() ? "" : "; ") + (e.code.empty() ? e.text : e.text.empty() ? e.code : e.code + ": " + e.text);
    return out;
}
