#pragma once
// Guards TinyXML against documents nested deeply enough to overflow the stack: its parser
// recurses once per element. The guard walks the text the way TinyXML 2.6 tokenizes it
// (white space and byte-order marks, UTF-8 lead bytes, entities, quoted attribute values,
// comments, CDATA sections, declarations, unknown "<!" and "<?" nodes, end tags), keeping
// only the stack of open elements. Where TinyXML would stop with an error the walk stops
// too, so what it counts is never below the depth the parser reaches.
#include <string>
#include <vector>

class VxXmlNestingGuard {
public:
    // Bytes of zeros after the text in a parse buffer. TinyXML can step up to three bytes
    // past the terminator on a truncated UTF-8 sequence and a few more on an unfinished
    // comment or section; with this padding it reads zeros there and stops.
    static constexpr size_t kPadding = 16;

    // Deepest element nesting the parser will reach on buffer, which must be a text
    // followed by kPadding zero bytes. Stops counting once past limit.
    static int depth(const char* buffer, int limit);

    // The text copied into a buffer of exactly its size plus the padding.
    static std::vector<char> parseBuffer(const std::string& text);
};
