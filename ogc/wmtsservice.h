#pragma once
// WMTS 1.0.0 GetCapabilities: KVP first, then the configured URL as a RESTful document.
#include <string>

#include "ogc/wmtscapabilities.h"
#include "vx/export.h"

class VX_EXPORT VxWmtsService {
public:
    VxWmtsService() = delete;

    // Drops pasted service=WMTS and request=GetCapabilities parameters and leaves the URL
    // ready for a query to be appended.
    static VxString prepareUrl(const VxString& url);

    // name labels the log lines; preparedUrl comes from prepareUrl, url is as configured.
    // Null when neither form yields a record; never throws a VxException.
    static VxRef<VxWmtsCapabilities> negotiateCapabilities(const VxString& name, const VxString& preparedUrl,
                                                           const VxString& url, int timeout, const VxString& user,
                                                           const VxString& password);

    // The document walk on a body already in memory; null for anything that is not a
    // WMTS 1.0.0 capabilities document.
    static VxRef<VxWmtsCapabilities> parseCapabilities(const std::string& body);

private:
    // One exchange with the complete URL; null on any failure.
    static VxRef<VxWmtsCapabilities> getCapabilities(const VxString& name, const VxString& url, int timeout,
                                                     const VxString& user, const VxString& password);
};
