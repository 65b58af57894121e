/*
 * Chooses an image decoder from a format key, a MIME type or the leading bytes of a file.
 * normalizeType reduces a type string to a bare key. getHandler maps that key and its aliases onto
 * one of four shared decoder instances. streamIn passes a stream to the chosen decoder's read.
 * readAll gives decoders a size-capped way to pull a whole stream into memory.
 */
#include "vx/imagehandler.h"

#include "vx/codecs/gifhandler.h"
#include "vx/codecs/jpeghandler.h"
#include "vx/codecs/pnghandler.h"
#include "vx/codecs/tiffhandler.h"
#include "vx/log.h"

VxString VxImageHandler::normalizeType(const VxString& type) {
    std::string s = type.str();
    size_t semi = s.find(';');
    if (semi != std::string::npos) s.erase(semi);
    VxString t = VxString(s).trimmed().toLower();
    // Example: " Image/PNG; mode=8bit " loses everything from ';', then is trimmed and lowered to
    // "image/png" and becomes "png".
    if (t.startsWith("image/")) t = VxString(t.str().substr(6)).trimmed();
    return t;
}

VxString VxImageHandler::typeOfSignature(const std::string& b) {
    // Each signature is compared with an explicit length because several contain NUL bytes, which
    // a C-string comparison would stop at.
    auto starts = [&b](const char* magic, size_t n) { return b.size() >= n && b.compare(0, n, magic, n) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (starts("\xff\xd8\xff", 3)) return "jpg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "gif";
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return "tiff";
    return VxString();
}

VxRef<VxImageHandler> VxImageHandler::getHandler(const VxString& key) {
    // Function-local statics: built once, thread-safely, and never released.
    static const VxRef<VxImageHandler> png(new VxPngHandler);
    static const VxRef<VxImageHandler> jpeg(new VxJpegHandler);
    static const VxRef<VxImageHandler> gif(new VxGifHandler);
    static const VxRef<VxImageHandler> tiff(new VxTiffHandler);
    const VxString k = normalizeType(key);
    if (k == "png" || k == "x-png") return png;
    if (k == "jpg" || k == "jpeg" || k == "jpe" || k == "pjpeg") return jpeg;
    if (k == "gif") return gif;
    if (k == "tiff" || k == "tif" || k == "geotiff") return tiff;
    return nullptr;
}

VxRef<VxRasterGeometry> VxImageHandler::streamIn(const VxString& type, const void* attributes,
                                                 std::istream& in) {
    (void)attributes;
    VxRef<VxImageHandler> handler = getHandler(type);
    if (!handler) {
        // An unknown type is logged only at debug level and yields null, the same result as a
        // failed decode.
        VxLog::logf(VxLog::Debug, "No image handler for type '%1%'", type);
        return nullptr;
    }
    return handler->read(in);
}

bool VxImageHandler::readAll(std::istream& in, std::vector<uint8_t>& out, size_t limit) {
    out.clear();
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        std::streamsize n = in.gcount();
        // gcount gives the size of the last read, which may be short at end of stream; 0 means
        // nothing is left.
        if (n <= 0) break;
        // The limit is checked before appending. On false, out holds only the chunks read earlier,
        // never more than limit bytes.
        if (out.size() + static_cast<size_t>(n) > limit) return false;
        out.insert(out.end(), chunk, chunk + n);
    }
    return true;
}
