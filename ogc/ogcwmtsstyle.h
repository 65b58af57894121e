#pragma once
#include <vector>

#include "ogc/legendurl.h"
#include "vx/engineobject.h"
#include "vx/export.h"

// One style a WMTS layer offers, shared unchanged by the capabilities record and the
// server layers.
class VX_EXPORT VxOgcWmtsStyle : public VxEngineObject {
    VX_DECLARE_CLASS()
public:
    VxOgcWmtsStyle() = default;
    VxOgcWmtsStyle(const VxString& identifier, const VxString& title, const VxString& abstract)
        : abstract(abstract), identifier(identifier), title(title) {}
    ~VxOgcWmtsStyle() override;

    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override;

    // Styles carry no ownership of their own; the owning collection may still call these.
    void markReadOnly() {}
    bool takeOwnership(int) { return true; }
    void releaseOwnership() {}

    VxString abstract;
    VxString identifier;
    VxString title;
    std::vector<VxLegendUrl> legendUrls;  // as listed, each with its scale range

private:
    VxOgcWmtsStyle(const VxOgcWmtsStyle&) = default;
};
