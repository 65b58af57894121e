/*
 * Loads XML text into a TinyXML document and compares names independent of the prefixes a document
 * chooses. loadXml blanks everything before the first '<', converts text declared as Latin-1 to
 * UTF-8 and blanks a DOCTYPE in the prolog. It then parses through parseGuarded, which refuses
 * over-deep nesting, and reparses with row counting only to locate a failure. The depth limit is
 * one process-wide atomic shared by all callers. NamespaceStack resolves each prefix through xmlns
 * attributes on the element and its ancestors, then maps the URI to a registered prefix; its push
 * and pop only keep a depth count.
 */
#include "vx/xmlutilities.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "vx/xmlnestingguard.h"

namespace {

// True when the XML declaration, at the start or after leading white space, names ISO-8859-1,
// latin1 or windows-1252, in any letter case.
bool declaredLatin1(const std::string& s) {
    size_t end = s.find("?>");
    if (s.compare(0, 5, "<?xml") != 0 || end == std::string::npos) {
        // Tolerate leading white space before the declaration.
        size_t p = s.find_first_not_of(" \t\r\n");
        if (p == std::string::npos || s.compare(p, 5, "<?xml") != 0) return false;
        end = s.find("?>", p);
        if (end == std::string::npos) return false;
    }
    // Only the declaration is searched, so an encoding name in the body does not count.
    std::string decl = s.substr(0, end);
    for (auto& c : decl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return decl.find("iso-8859-1") != std::string::npos || decl.find("latin1") != std::string::npos ||
           decl.find("windows-1252") != std::string::npos;
}

}  // namespace

bool VxXmlUtilities::blankDoctype(std::string& text) {
    size_t start = text.find("<!DOCTYPE");
    if (start == std::string::npos) return true;
    // Only a DOCTYPE in the prolog counts: before the first element.
    for (size_t p = text.find('<'); p != std::string::npos && p < start; p = text.find('<', p + 1)) {
        char c = p + 1 < text.size() ? text[p + 1] : 0;
        if (c != '?' && c != '!') return true;
    }
    // Nine is the length of "<!DOCTYPE".
    size_t i = start + 9;
    int bracket = 0;
    char quote = 0;
    // Quoted literals and a bracketed internal subset are skipped. In <!DOCTYPE x [<!ENTITY e
    // ">">]> the quoted '>' and the one inside the brackets are passed over, and only the last '>'
    // ends the scan.
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (quote) { if (c == quote) quote = 0; continue; }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '[') ++bracket;
        else if (c == ']') --bracket;
        else if (c == '>' && bracket <= 0) break;
    }
    // With no closing '>' the text is left unchanged.
    if (i >= text.size()) return false;
    blankKeepingLines(text, start, i + 1);
    return true;
}

void VxXmlUtilities::blankKeepingLines(std::string& text, size_t begin, size_t end) {
    for (size_t i = begin; i < end && i < text.size(); ++i)
        if (text[i] != '\n' && text[i] != '\r') text[i] = ' ';
}

namespace {
std::atomic<int> maxDepth{VxXmlUtilities::kMaxDepth};
}

// Out-of-range requests are pulled in, so 0 becomes 1 and 10000 becomes 4096.
void VxXmlUtilities::maximumDepth(int depth) { maxDepth = std::clamp(depth, 1, kMaxSettableDepth); }
int VxXmlUtilities::maximumDepth() { return maxDepth; }

bool VxXmlUtilities::parseGuarded(const std::string& text, TiXmlDocument& doc, bool countRows) {
    doc.Clear();
    // TinyXML counts rows and columns only with a tab size of one or more (its default is 4).
    doc.SetTabSize(countRows ? 4 : 0);
    const std::vector<char> buffer = VxXmlNestingGuard::parseBuffer(text);
    // The atomic is read once, so the check uses a single value even if another thread sets a new
    // one.
    const int limit = maxDepth;
    // The document was cleared above, so a refused text leaves it empty.
    if (VxXmlNestingGuard::depth(buffer.data(), limit) > limit) return false;
    doc.Parse(buffer.data(), nullptr, TIXML_ENCODING_UTF8);
    return true;
}

VxXmlUtilities::LoadResult VxXmlUtilities::loadXml(const std::string& input, TiXmlDocument& doc, VxString& error,
                                                   int& errorRow, bool elementRows) {
    // Stays 0 for failures found before the parser runs.
    errorRow = 0;
    std::string text = input;
    // Anything before the first '<' (a byte-order mark of another encoding, a stray line)
    // turns into blanks; line breaks stay so that error rows count the answer's lines.
    size_t lt = text.find('<');
    if (lt == std::string::npos) {
        error = "Error document empty.";
        return LoadResult::Failed;
    }
    blankKeepingLines(text, 0, lt);
    if (declaredLatin1(text)) text = VxString::fromLatin1(text).str();
    if (!blankDoctype(text)) {
        error = "Error parsing DOCTYPE declaration: no end.";
        return LoadResult::Failed;
    }
    if (!parseGuarded(text, doc, elementRows)) {
        error = "Error document nested too deeply.";
        return LoadResult::Failed;
    }
    // A failure's line and column, counted again where the first pass did not.
    if (doc.Error() && !elementRows) parseGuarded(text, doc, true);
    if (doc.Error()) {
        errorRow = doc.ErrorRow();
        error = VxString(std::string(doc.ErrorDesc()) + " (line " + std::to_string(doc.ErrorRow()) +
                         ", column " + std::to_string(doc.ErrorCol()) + ")");
        return LoadResult::Failed;
    }
    if (!doc.RootElement()) {
        error = "Error document has no root element.";
        // Separate from Failed: the text parsed but held no element, for example only comments.
        return LoadResult::NoRoot;
    }
    return LoadResult::Ok;
}

bool VxXmlUtilities::loadXmlFromString(const std::string& input, TiXmlDocument& doc, VxString& error) {
    int row = 0;
    return loadXml(input, doc, error, row, false) == LoadResult::Ok;
}

const char* VxXmlUtilities::NamespaceStack::resolvePrefix(const TiXmlElement* e, const std::string& prefix) {
    // An empty prefix looks up the default-namespace declaration "xmlns".
    const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
    for (const TiXmlNode* n = e; n; n = n->Parent()) {
        const TiXmlElement* el = n->ToElement();
        // The walk stops at the document node, which is not an element.
        if (!el) break;
        if (const char* v = el->Attribute(attr.c_str())) return v;
    }
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    return nullptr;
}

std::string VxXmlUtilities::NamespaceStack::fixedName(const TiXmlElement* scope, const std::string& qname,
                                                      bool isAttribute) const {
    size_t colon = qname.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
    std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    // Unprefixed attributes are in no namespace.
    const char* uri = (isAttribute && prefix.empty()) ? nullptr : resolvePrefix(scope, prefix);
    // A URI that is empty (xmlns="") is treated as no namespace; a URI that is not registered
    // keeps the name as written.
    if (uri && *uri) {
        auto it = prefixes_.find(uri);
        if (it != prefixes_.end()) return it->second + "." + local;
        return qname;
    }
    // A prefix of "wms" turns an unprefixed <Layer> with no namespace into "wms.Layer".
    if (!isAttribute && prefix.empty() && !defaultPrefix_.empty()) return defaultPrefix_ + "." + local;
    return qname;
}

std::string VxXmlUtilities::NamespaceStack::elementName(const TiXmlElement* e) const {
    return e ? fixedName(e, e->ValueStr(), false) : std::string();
}

const char* VxXmlUtilities::NamespaceStack::findAttribute(const TiXmlElement* e, const std::string& name) const {
    if (!e) return nullptr;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        const std::string qn = a->Name();
        // Namespace declarations ("xmlns" and "xmlns:...") are skipped, so they never match a
        // looked-up name.
        if (qn.compare(0, 5, "xmlns") == 0 && (qn.size() == 5 || qn[5] == ':')) continue;
        if (fixedName(e, qn, true) == name) return a->Value();
    }
    return nullptr;
}

const TiXmlElement* VxXmlUtilities::NamespaceStack::findChild(const TiXmlElement* e, const std::string& name) const {
    if (!e) return nullptr;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        if (elementName(c) == name) return c;
    return nullptr;
}
