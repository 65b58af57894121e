#pragma once
#include <vector>

#include "ogc/legendurl.h"
#include "vx/engineobject.h"
#include "vx/export.h"

// A style a WMS server can draw a layer with.
class VX_EXPORT VxOgcWmsNamedStyle : public VxEngineObject {
    VX_DECLARE_CLASS()
public:
    VxOgcWmsNamedStyle() = default;
    VxOgcWmsNamedStyle(const VxString& name, const VxString& title, const VxString& abstract)
        : abstract(abstract), name(name), title(title) {}
    ~VxOgcWmsNamedStyle() override;

    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    // Styles carry no ownership of their own; the owning collection may still call these.
    void markReadOnly() {}
    bool takeOwnership(int) { return true; }
    void releaseOwnership() {}

    VxString abstract;
    VxString name;
    VxString title;
    std::vector<VxLegendUrl> legendUrls;  // as listed; formats may differ

private:
    VxOgcWmsNamedStyle(const VxOgcWmsNamedStyle&) = default;
};
