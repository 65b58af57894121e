#pragma once
// Engine layers: name, enabled state, scale range, children and the update cycle.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vx/crs.h"
#include "vx/engineobject.h"
#include "vx/export.h"
#include "vx/rect.h"
#include "vx/refvec.h"

#include "vx/attributeset.h"
#include "vx/condition.h"

class VxLayer;
class VxXmlParserContext;
class VxSGNode2;
class VxSGNode3;
class VxFeature;

// Common layer properties a configuration or a caller hands to a layer's constructor.
struct VX_EXPORT VxLayerSetParams {
    VxString reference;  // the resource name a configuration read the layer under
    VxRef<VxCondition> condition;
    VxString name;
    bool enabled = true;
    bool enabledDuringQuickUpdates = true;
    VxRef<VxAttributeSet> userProperties;
    double minScale = 0.0;  // 0: no lower limit
    double maxScale = 0.0;  // 0: no upper limit
    double opacity = 1.0;
    std::vector<VxRef<VxLayer>> children;
};

class VX_EXPORT VxLayer : public VxEngineObject {
    VX_DECLARE_CLASS()
public:
    // What a view's update hands to each layer (defined in vx/updateinfo.h).
    struct UpdateInfo;
    enum PrepareResult { PrepareNothing = 0, PrepareUpdate = 1 };

    VxLayer();
    explicit VxLayer(const VxLayerSetParams& params);
    VxLayer(const VxLayer& other, VxOperatorMap* map);
    ~VxLayer() override;

    VxString name() const;
    void name(const VxString& n);
    VxString engineName() const override { return name(); }

    bool enabled() const { return enabled_.load(); }
    // Reports a change through onEnabledChanged.
    void enabled(bool on);
    virtual void onEnabledChanged() {}

    double minScale() const { return minScale_; }
    double maxScale() const { return maxScale_; }
    void minScale(double s) { minScale_ = s; }
    void maxScale(double s) { maxScale_ = s; }
    bool visibleAtScale(double scale) const;
    double opacity() const { return opacity_; }
    void opacity(double o) { opacity_ = o; }
    bool enabledDuringQuickUpdates() const { return enabledDuringQuickUpdates_.load(); }
    void enabledDuringQuickUpdates(bool on) { enabledDuringQuickUpdates_ = on; }
    // Null when the layer has none (it then always takes part).
    VxRef<VxCondition> condition() const;
    void condition(const VxRef<VxCondition>& c);
    bool conditionHolds() const;
    // Null or empty when the layer has none.
    VxRef<VxAttributeSet> userProperties() const;
    void userProperties(const VxRef<VxAttributeSet>& a);

    // The configuration properties every layer has, in their order (Condition, Enabled,
    // EnabledDuringQuickUpdates, MaxScale, MinScale, Name, Opacity, UserProperties,
    // Layers); each is written only when it differs from its default.
    static void readCoreProperties(VxXmlParserContext& ctx, const TiXmlElement* element, VxLayerSetParams& p);
    void writeCoreProperties(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* element) const;

    // Children as the application sees them; plain layers have none.
    virtual VxRef<VxRefVec<VxLayer>> layers() const { return nullptr; }
    virtual bool hasVirtualChildLayers() const { return false; }
    virtual bool dontSaveLayers() const { return false; }
    virtual VxString cacheId() const { return name(); }
    virtual uint64_t changeCounter() const { return 0; }
    // Bounds of the layer's data in crs; (0,0,0,0) when unknown.
    virtual VxRect getBoundsOfDataSets(const VxRef<VxCrs>& crs) const;

    // Update cycle.
    virtual PrepareResult doPrepare(const UpdateInfo& info);
    virtual void doUpdate(UpdateInfo& info);
    virtual void doCreatePresentation2(UpdateInfo& info, std::vector<VxRef<VxSGNode2>>& nodes);
    virtual void doCreatePresentation3(UpdateInfo& info, std::vector<VxRef<VxSGNode3>>& nodes);
    virtual void doUpdateCompleted(UpdateInfo& info);
    virtual void doFlushCache() {}
    virtual void flushCache(bool deep);
    // Ends the updates under way early (the view moved on); what they did not draw is drawn by
    // the next update. Layers that wait for nothing have nothing to end.
    virtual void cancelUpdate() {}
    // True when the layer could not set itself up (a service that did not answer) and draws
    // nothing until reset.
    virtual bool initializationFailed() const { return false; }
    // The largest picture the layer draws in one piece (a server's limit); false when it has
    // no limit of its own.
    virtual bool largestPicture(int& width, int& height) const {
        (void)width;
        (void)height;
        return false;
    }

private:
    mutable std::mutex nameMutex_;
    VxString name_;
    VxRef<VxCondition> condition_;
    VxRef<VxAttributeSet> userProperties_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> enabledDuringQuickUpdates_{true};
    double minScale_ = 0.0;
    double maxScale_ = 0.0;
    double opacity_ = 1.0;
};

class VX_EXPORT VxLayerSet : public VxLayer {
    VX_DECLARE_CLASS()
public:
    VxLayerSet();
    explicit VxLayerSet(const VxLayerSetParams& params);
    // Copies the base; the children are deep-copied only when copyChildren is set.
    VxLayerSet(const VxLayerSet& other, VxOperatorMap* map, bool copyChildren);
    ~VxLayerSet() override;

    // A copy of the child collection, in order: an update thread walks it while another
    // thread may reset the set and add children.
    VxRef<VxRefVec<VxLayer>> childLayers() const;
    void addLayer(const VxRef<VxLayer>& layer);
    void clearLayers();
    size_t layerCount() const;

    VxRef<VxRefVec<VxLayer>> layers() const override { return children_; }
    virtual void onLayerMoved() {}
    void getMyChildObjects(std::vector<VxRef<VxEngineObject>>& out) const override;
    VxRect getBoundsOfDataSets(const VxRef<VxCrs>& crs) const override;

    PrepareResult doPrepare(const UpdateInfo& info) override;
    void flushCache(bool deep) override;

private:
    mutable std::mutex childrenMutex_;  // a leaf: nothing is called while it is held
    VxRef<VxRefVec<VxLayer>> children_;
};
