// libFuzzer target: any bytes through the nesting guard into TinyXML. With a small limit
// the tree TinyXML builds (what it built before an error included) must never be deeper
// than the guard counted; a deeper tree means the guard missed a way in.
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "vx/xmlnestingguard.h"

namespace {

int treeDepth(const TiXmlNode* root) {
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, level] = stack.back();
        stack.pop_back();
        if (level > deepest) deepest = level;
        for (const TiXmlElement* c = node->FirstChildElement(); c; c = c->NextSiblingElement())
            stack.emplace_back(c, level + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int limit = 12;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<char> buffer = VxXmlNestingGuard::parseBuffer(text);
    const int counted = VxXmlNestingGuard::depth(buffer.data(), limit);
    if (counted > limit) return 0;
    TiXmlDocument doc;
    doc.Parse(buffer.data(), nullptr, TIXML_ENCODING_UTF8);
    const int built = treeDepth(&doc);
    if (built > counted) {
        std::fprintf(stderr, "guard counted %d, TinyXML built %d\n", counted, built);
        std::abort();
    }
    return 0;
}
