#include "vx/xmlnestingguard.h"

#include <cctype>
#include <cstring>

// Each helper below takes the same steps as the TinyXML function it is named after, with
// the parser's UTF-8 mode, so that both see the same nodes at the same places. A null
// pointer means TinyXML has given up (an error), and so does the walk.
namespace {

using U = unsigned char;

bool isWhiteSpace(char c) { return std::isspace(static_cast<U>(c)) || c == '\n' || c == '\r'; }
bool isAlpha(char c) { return static_cast<U>(c) < 127 ? std::isalpha(static_cast<U>(c)) != 0 : true; }
bool isAlphaNum(char c) { return static_cast<U>(c) < 127 ? std::isalnum(static_cast<U>(c)) != 0 : true; }
char lower(char c) { return static_cast<U>(c) < 128 ? static_cast<char>(std::tolower(static_cast<U>(c))) : c; }

// Bytes the parser steps over for a lead byte: invalid ones count as one.
int utf8Length(char c) {
    const U b = static_cast<U>(c);
    if (b < 0xC2) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 1;
}

bool stringEqual(const char* p, const char* tag, bool ignoreCase) {
    if (!p || !*p) return false;
    while (*p && *tag && (ignoreCase ? lower(*p) == lower(*tag) : *p == *tag)) {
        ++p;
        ++tag;
    }
    return *tag == 0;
}

const char* skipWhiteSpace(const char* p) {
    if (!p || !*p) return nullptr;
    while (*p) {
        const U* u = reinterpret_cast<const U*>(p);
        // Byte-order marks and the two UTF-8 non-characters count as white space.
        if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
            p += 3;
            continue;
        }
        if (!isWhiteSpace(*p)) break;
        ++p;
    }
    return p;
}

const char* readName(const char* p) {
    if (!p || !*p || !(isAlpha(*p) || *p == '_')) return nullptr;
    while (*p && (isAlphaNum(*p) || *p == '_' || *p == '-' || *p == '.' || *p == ':')) ++p;
    return p;
}

const char* getEntity(const char* p) {
    if (p[1] == '#' && p[2]) {
        const bool hex = p[2] == 'x';
        if (hex && !p[3]) return nullptr;
        const char* q = std::strchr(p + (hex ? 3 : 2), ';');
        if (!q) return nullptr;
        const char* end = q;
        for (--q; *q != (hex ? 'x' : '#'); --q) {
            const bool digit = *q >= '0' && *q <= '9';
            const bool hexLetter = (*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F');
            if (!digit && !(hex && hexLetter)) return nullptr;
        }
        return end + 1;
    }
    static const char* const named[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* e : named)
        if (std::strncmp(e, p, std::strlen(e)) == 0) return p + std::strlen(e);
    return p + 1;
}

const char* getChar(const char* p) {
    const int length = utf8Length(*p);
    if (length == 1) return *p == '&' ? getEntity(p) : p + 1;
    return p + length;  // even across a terminator, as the parser does
}

// Text up to endTag, which is stepped over too. The parser condenses white space, so
// trimmed text starts after any.
const char* readText(const char* p, const char* endTag, bool trimWhiteSpace) {
    if (endTag[1] == 0) {
        // One-character end tags (text, attribute values: nearly all the bytes of a
        // document): the same steps without a call per byte.
        const char end = endTag[0];
        if (trimWhiteSpace) p = skipWhiteSpace(p);
        while (p && *p && *p != end) {
            const U b = static_cast<U>(*p);
            p = b < 0x80 && b != '&' ? p + 1 : getChar(p);
        }
        return p ? p + 1 : nullptr;
    }
    if (trimWhiteSpace) {
        p = skipWhiteSpace(p);
        while (p && *p && !stringEqual(p, endTag, false)) p = isWhiteSpace(*p) ? p + 1 : getChar(p);
    } else {
        while (p && *p && !stringEqual(p, endTag, false)) p = getChar(p);
    }
    return p ? p + std::strlen(endTag) : nullptr;
}

const char* parseAttribute(const char* p) {
    p = skipWhiteSpace(p);
    if (!p || !*p) return nullptr;
    p = readName(p);
    if (!p || !*p) return nullptr;
    p = skipWhiteSpace(p);
    if (!p || !*p || *p != '=') return nullptr;
    p = skipWhiteSpace(p + 1);
    if (!p || !*p) return nullptr;
    if (*p == '\'') return readText(p + 1, "'", false);
    if (*p == '"') return readText(p + 1, "\"", false);
    while (*p && !isWhiteSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return nullptr;
        ++p;
    }
    return p;
}

const char* parseDeclaration(const char* p) {
    p += 5;  // "<?xml"
    while (p && *p) {
        if (*p == '>') return p + 1;
        p = skipWhiteSpace(p);
        if (stringEqual(p, "version", true) || stringEqual(p, "encoding", true) || stringEqual(p, "standalone", true)) {
            p = parseAttribute(p);
        } else {
            while (p && *p && *p != '>' && !isWhiteSpace(*p)) ++p;
        }
    }
    return nullptr;
}

const char* parseComment(const char* p) {
    p += 4;  // "<!--"
    while (*p && !stringEqual(p, "-->", false)) ++p;
    return *p ? p + 3 : p;
}

const char* parseCData(const char* p) {
    p += 9;  // "<![CDATA["
    while (*p && !stringEqual(p, "]]>", false)) ++p;
    return readText(p, "]]>", false);
}

const char* parseUnknown(const char* p) {
    ++p;
    while (*p && *p != '>') ++p;
    return *p == '>' ? p + 1 : p;
}

// Character data inside an element: the position of the '<' that ends it, or null.
const char* parseText(const char* p) {
    p = readText(p, "<", true);
    return p && *p ? p - 1 : nullptr;
}

enum class Node { Declaration, Comment, CData, Unknown, Element };

// What the parser makes of the '<' at p.
Node identify(const char* p) {
    if (stringEqual(p, "<?xml", true)) return Node::Declaration;
    if (stringEqual(p, "<!--", false)) return Node::Comment;
    if (stringEqual(p, "<![CDATA[", false)) return Node::CData;
    if (stringEqual(p, "<!", false)) return Node::Unknown;
    if (isAlpha(p[1]) || p[1] == '_') return Node::Element;
    return Node::Unknown;
}

const char* parseLeaf(Node kind, const char* p) {
    switch (kind) {
    case Node::Declaration: return parseDeclaration(p);
    case Node::Comment: return parseComment(p);
    case Node::CData: return parseCData(p);
    default: return parseUnknown(p);
    }
}

// An element's start tag at p: its name, and where the parser goes on (after the '>' of an
// element that has content, after "/>" of an empty one). Null on an error.
const char* parseStartTag(const char* p, std::string& name, bool& empty) {
    p = skipWhiteSpace(p + 1);
    const char* nameStart = p;
    p = readName(p);
    if (!p || !*p) return nullptr;
    name.assign(nameStart, p);
    while (p && *p) {
        p = skipWhiteSpace(p);
        if (!p || !*p) return nullptr;
        if (*p == '/') {
            empty = true;
            return p[1] == '>' ? p + 2 : nullptr;
        }
        if (*p == '>') {
            empty = false;
            return p + 1;
        }
        p = parseAttribute(p);
        if (!p || !*p) return nullptr;
    }
    return nullptr;
}

}  // namespace

int VxXmlNestingGuard::depth(const char* buffer, int limit) {
    std::vector<std::string> open;  // names of the elements being read, outermost first
    int deepest = 0;
    const char* p = skipWhiteSpace(buffer);
    while (p && *p) {
        if (open.empty()) {
            // Between top-level nodes only markup may follow.
            if (*p != '<') break;
        } else if (*p != '<') {
            p = skipWhiteSpace(parseText(p));
            continue;
        } else if (stringEqual(p, "</", false)) {
            // The end tag must name the open element, else the parser stops.
            const std::string endTag = "</" + open.back();
            if (!stringEqual(p, endTag.c_str(), false)) break;
            p = skipWhiteSpace(p + endTag.size());
            if (!p || *p != '>') break;
            open.pop_back();
            p = skipWhiteSpace(p + 1);
            continue;
        }
        const Node kind = identify(p);
        if (kind != Node::Element) {
            p = skipWhiteSpace(parseLeaf(kind, p));
            continue;
        }
        // Counted before its tag is read: the parser enters the element even when the tag
        // turns out bad.
        const int level = static_cast<int>(open.size()) + 1;
        if (level > deepest) deepest = level;
        if (deepest > limit) break;
        std::string name;
        bool empty = false;
        p = parseStartTag(p, name, empty);
        if (!p) break;
        if (!empty) open.push_back(std::move(name));
        p = skipWhiteSpace(p);
    }
    return deepest;
}

std::vector<char> VxXmlNestingGuard::parseBuffer(const std::string& text) {
    std::vector<char> buffer(text.size() + kPadding, '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}
