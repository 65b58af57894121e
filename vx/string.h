/*
 * Wraps a std::string holding UTF-8 bytes. Conversions to and from UTF-8 and the active code page
 * copy the bytes unchanged, while the latin-1 conversions are separate. Equality, ordering and
 * hashing all work on the raw bytes, so VxString can key std::map and std::unordered_map.
 */
#pragma once
// The engine's text type: UTF-8 in a std::string.
#include <functional>
#include <ostream>
#include <string>

#include "vx/export.h"


class VX_EXPORT VxString {
public:
    VxString() = default;
    // A null pointer yields an empty string.
    VxString(const char* utf8) : s_(utf8 ? utf8 : "") {}
    VxString(const std::string& utf8) : s_(utf8) {}
    VxString(std::string&& utf8) : s_(std::move(utf8)) {}
    // Takes exactly n bytes, so embedded zero bytes are kept.
    VxString(const char* p, size_t n) : s_(p, n) {}

    static VxString fromUtf8(const std::string& s) { return VxString(s); }
    static VxString fromLatin1(const std::string& s);
    std::string toUtf8() const { return s_; }
    // Characters outside latin-1 become '?'.
    std::string toLatin1() const;
    // The active code page is UTF-8 on this platform.
    std::string toActiveCP() const { return s_; }
    static VxString fromActiveCP(const std::string& s) { return VxString(s); }

    const std::string& str() const { return s_; }
    const char* c_str() const { return s_.c_str(); }
    // Counts bytes, not characters: a two-byte UTF-8 character counts as 2.
    size_t length() const { return s_.size(); }
    bool isEmpty() const { return s_.empty(); }
    bool empty() const { return s_.empty(); }

    bool startsWith(const VxString& prefix, bool ignoreCase = false) const;
    bool endsWith(const VxString& suffix, bool ignoreCase = false) const;
    bool contains(const VxString& what, bool ignoreCase = false) const;
    VxString toLower() const;
    VxString toUpper() const;
    VxString trimmed() const;
    VxString replace(const VxString& what, const VxString& with) const;
    // <0, 0, >0 like strcmp; ASCII case folding when ignoreCase.
    int compare(const VxString& other, bool ignoreCase = false) const;

    VxString& operator+=(const VxString& o) { s_ += o.s_; return *this; }
    VxString& operator+=(const char* o) { s_ += o; return *this; }
    VxString& operator+=(char c) { s_ += c; return *this; }
    // a is taken by value and appended to, so a temporary on the left can be moved in rather than
    // copied.
    friend VxString operator+(VxString a, const VxString& b) { a.s_ += b.s_; return a; }
    friend VxString operator+(VxString a, const char* b) { a.s_ += b; return a; }
    friend VxString operator+(const char* a, const VxString& b) { return VxString(a) + b; }
    friend bool operator==(const VxString& a, const VxString& b) { return a.s_ == b.s_; }
    friend bool operator!=(const VxString& a, const VxString& b) { return a.s_ != b.s_; }
    friend bool operator==(const VxString& a, const char* b) { return a.s_ == b; }
    friend bool operator!=(const VxString& a, const char* b) { return a.s_ != b; }
    // Byte-wise comparison of the UTF-8 data, which matches code point order.
    friend bool operator<(const VxString& a, const VxString& b) { return a.s_ < b.s_; }
    friend std::ostream& operator<<(std::ostream& o, const VxString& s) { return o << s.s_; }

private:
    std::string s_;
};

namespace std {
template <> struct hash<VxString> {
    // Hashes the underlying bytes, consistent with operator==.
    size_t operator()(const VxString& s) const { return hash<string>()(s.str()); }
};
}
