#pragma once
// Helpers shared by the OGC service clients.
#include "vx/crs.h"
#include "vx/export.h"
#include "vx/refcnt.h"

class VX_EXPORT VxOgcService {
public:
    VxOgcService() = delete;

    // True when coordinates in this system go on the wire as (second axis, first axis):
    // every system whose registry axes are not east, then north, including systems the
    // registry does not know and a null system.
    static bool switchXY(const VxRef<VxCrs>& crs);

    // How a URL is made ready for key-value parameters to be appended.
    enum class Join {
        // "?" when it has no query, "&" when its query does not already end in "?" or "&".
        Plain,
        // As Plain, but a bare "?" is followed by "&" too ("...?&key=value").
        AfterBareQuestionMark,
        // Nothing when it ends in "?" or "&", with or without a query.
        KeepTrailingSeparator,
    };

    // The URL with the separator that lets key-value parameters follow it.
    static VxString readyForParameters(const VxString& url, Join how = Join::Plain);

    // A configured service URL without the pasted "service=<service>" (lower case) and
    // "request=GetCapabilities" parameters, ready for a query to be appended.
    static VxString normalizeServiceUrl(const VxString& url, const std::string& service);

    // The text without the first occurrence of a lower-case "key=value", found without
    // regard to case, and the separator after it.
    static VxString removeParameter(const VxString& text, const std::string& param);
};
