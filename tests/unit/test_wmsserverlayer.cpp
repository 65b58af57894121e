/*
 * Tests the WMS server layer tree built from small helpers that create named layers, attach
 * children and read back style names. Unique names are generated per name in depth-first order.
 * Styles and bounds are inherited from parents, after which the style lists turn read-only.
 * Supported CRS pairs rise to a parent when all its children list them. The cache id follows the
 * enabled subtree, with enable changes reported to the top; deep and shallow copies and the
 * projection of a layer's bounds are covered as well.
 */
#include <gtest/gtest.h>

#include "ogc/errors.h"
#include "ogc/ogcwmsserverlayer.h"
#include "ogc/ogcwmtsstyle.h"
#include "support/logcapture.h"

namespace {
using Layer = VxOgcWmsServerLayer;

// Creates a detached layer with the given name; add attaches it to a tree.
VxRef<Layer> named(const char* n) {
    VxRef<Layer> l(new Layer());
    l->name(n);
    return l;
}

// Attaches a new named child to parent and returns it so the test can check it later.
VxRef<Layer> add(const VxRef<Layer>& parent, const char* n) {
    VxRef<Layer> c = named(n);
    parent->addChildLayer(c);
    return c;
}

// Appends a style; this throws VxXReadOnly once inheritProperties has sealed the list.
void addStyle(const VxRef<Layer>& l, const char* name) {
    l->namedStyles()->push_back(VxRef<VxOgcWmsNamedStyle>(new VxOgcWmsNamedStyle(name, name, "")));
}

std::vector<std::string> styleNames(const VxRef<Layer>& l) {
    std::vector<std::string> out;
    for (size_t i = 0; i < l->namedStyles()->size(); ++i) out.push_back(l->namedStyles()->get(i)->name.str());
    return out;
}
}  // namespace

TEST(WmsServerLayer, UniqueNamesCountPerNameInVisitingOrder) {
    VxRef<Layer> root = named("");
    VxRef<Layer> a = add(root, "roads");
    VxRef<Layer> b = add(a, "roads");
    VxRef<Layer> c = add(root, "roads");
    VxRef<Layer> d = add(root, "Roads");
    VxRef<Layer> e = add(root, "");
    VxRef<Layer> f = add(e, "");
    // Numbering is depth first, so a's child b comes before the root's second roads child c. The
    // first of a name keeps it and later ones get .1 and .2 in turn. Names compare
    // case-sensitively, so Roads stands alone, and empty names, the root's included, become
    // layer.1, layer.2, layer.3.
    root->generateUniqueNames();
    std::vector<std::string> names;
    for (const auto& l : {root, a, b, c, d, e, f}) names.push_back(l->uniqueName().str());
    EXPECT_EQ(names, (std::vector<std::string>{"layer.1", "roads", "roads.1", "roads.2", "Roads", "layer.2", "layer.3"}));
    EXPECT_EQ(root->findLayerByUniqueName("roads.2").get(), c.get());
    EXPECT_EQ(root->findLayerByUniqueName("layer.3").get(), f.get());
    // A lookup for the root's own unique name finds nothing.
    EXPECT_TRUE(root->findLayerByUniqueName("layer.1").isNull());  // the root itself is not searched
}

TEST(WmsServerLayer, StylesAndBoundsInheritTopDownAndCollectionsEndReadOnly) {
    VxRef<Layer> root = named("r");
    addStyle(root, "s0");
    root->layerBounds = VxRect(-10, -10, 10, 10);
    VxRef<Layer> child = add(root, "c");
    addStyle(child, "s1");
    VxRef<Layer> grandchild = add(child, "g");
    grandchild->layerBounds = VxRect(1, 1, 2, 2);
    addStyle(grandchild, "s2");
    // Each layer gets its own styles followed by its parent's full list, so the grandchild sees
    // s2, s1, s0. Bounds come from above only where a layer has none, as with the child.
    root->inheritProperties();

    EXPECT_EQ(styleNames(root), (std::vector<std::string>{"s0"}));
    EXPECT_EQ(styleNames(child), (std::vector<std::string>{"s1", "s0"}));
    EXPECT_EQ(styleNames(grandchild), (std::vector<std::string>{"s2", "s1", "s0"}));
    EXPECT_EQ(child->getLayerBounds(), VxRect(-10, -10, 10, 10));
    EXPECT_EQ(grandchild->getLayerBounds(), VxRect(1, 1, 2, 2));
    EXPECT_TRUE(child->namedStyles()->isReadOnly());
    EXPECT_THROW(addStyle(child, "late"), VxXReadOnly);
}

TEST(WmsServerLayer, CrsPropagatesUpWhenEveryChildSupportsIt) {
    VxRef<Layer> root = named("r");
    root->supportedCrs = {{"EPSG", "3006"}};
    VxRef<Layer> a = add(root, "a");
    VxRef<Layer> b = add(root, "b");
    a->supportedCrs = {{"EPSG", "4326"}, {"EPSG", "3857"}};
    b->supportedCrs = {{"EPSG", "4326"}};
    // A pair is appended after the root's own when every child lists it: 4326 is in a and b, while
    // 3857 is only in a.
    root->propagateSupportedCrs();
    EXPECT_EQ(root->supportedCrs, (std::vector<Layer::CrsPair>{{"EPSG", "3006"}, {"EPSG", "4326"}}));
    // A leaf keeps its list as parsed, order and all.
    EXPECT_EQ(a->supportedCrs, (std::vector<Layer::CrsPair>{{"EPSG", "4326"}, {"EPSG", "3857"}}));

    // One child listing a pair twice does not make it supported by all.
    VxRef<Layer> r2 = named("r2");
    VxRef<Layer> x = add(r2, "x");
    VxRef<Layer> y = add(r2, "y");
    x->supportedCrs = {{"EPSG", "2056"}, {"EPSG", "2056"}};
    y->supportedCrs = {{"EPSG", "4326"}};
    // x lists 2056 twice but y not at all, so the pair is common to neither both children nor the
    // parent.
    r2->propagateSupportedCrs();
    EXPECT_TRUE(r2->supportedCrs.empty());
}

TEST(WmsServerLayer, CacheIdFollowsEnabledSubtreeAndReachesParent) {
    VxRef<Layer> root = named("r");
    VxRef<Layer> a = add(root, "a");
    VxRef<Layer> b = add(root, "b");
    // Each enabled layer writes its name, then its enabled children in parentheses separated by
    // commas.
    EXPECT_EQ(root->cacheId(), "r(a(),b())");
    a->enabled(false);
    EXPECT_EQ(root->cacheId(), "r(b())");
    root->enabled(false);
    // A disabled root yields the empty id, whatever its children.
    EXPECT_EQ(root->cacheId(), "");

    // A change deep in the tree is reported to the top.
    struct Top : Layer {
        int changes = 0;
        void onEnabledChanged() override { ++changes; }
    };
    VxRef<Top> top(new Top());
    VxRef<Layer> mid = named("m");
    top->addChildLayer(mid);
    VxRef<Layer> leaf = add(mid, "l");
    leaf->enabled(false);
    leaf->enabled(false);  // no change, no report
    // The first disable changes the leaf and reaches top through mid; the second sets the same
    // value and is not reported.
    EXPECT_EQ(top->changes, 1);
}

TEST(WmsServerLayer, CopiesAreIndependentTreesAndTheChildViewIsReadOnly) {
    VxRef<Layer> root = named("r");
    addStyle(root, "s0");
    addStyle(root, "s1");
    VxRef<Layer> a = add(root, "a");
    add(a, "a1");
    root->generateUniqueNames();
    root->style("s0");
    // The copy's child points back at the copy, not at the original root, and the chosen style and
    // a separate style list come along.
    VxRef<Layer> deep = root->clone().cast<Layer>();
    ASSERT_EQ(deep->cacheId(), "r(a(a1()))");
    VxRef<Layer> deepA = deep->getChildLayer(0);
    EXPECT_EQ(deepA->parent().get(), static_cast<VxLayerSet*>(deep.get()));
    EXPECT_EQ(deep->style(), "s0");
    EXPECT_NE(deep->namedStyles().get(), root->namedStyles().get());
    // Through an operator map every style is copied and recorded, for both kinds of layer.
    VxOperatorMap map;
    EXPECT_EQ(styleNames(root->cloneWithMap(&map).cast<Layer>()), (std::vector<std::string>{"s0", "s1"}));
    auto wmsStyles = root->namedStyles()->cloneWithMap(&map).cast<Layer::StyleVec>();
    VxRef<VxRefVec<VxOgcWmtsStyle>> tileStyles(new VxRefVec<VxOgcWmtsStyle>());
    tileStyles->push_back(VxRef<VxOgcWmtsStyle>(new VxOgcWmtsStyle("default", "Default", "")));
    tileStyles->push_back(VxRef<VxOgcWmtsStyle>(new VxOgcWmtsStyle("dark", "Dark", "")));
    auto tileCopies = tileStyles->cloneWithMap(&map).cast<VxRefVec<VxOgcWmtsStyle>>();
    ASSERT_EQ(wmsStyles->size(), 2u);
    ASSERT_EQ(tileCopies->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(wmsStyles->get(i) && tileCopies->get(i));
        EXPECT_EQ(wmsStyles->get(i)->name, root->namedStyles()->get(i)->name);
        EXPECT_EQ(tileCopies->get(i)->identifier, tileStyles->get(i)->identifier);
        // The map records each original style against its copy, for WMTS styles as well as WMS
        // ones.
        EXPECT_EQ(map.find(tileStyles->get(i).get()), tileCopies->get(i).get());
        EXPECT_NE(tileCopies->get(i).get(), tileStyles->get(i).get());
    }
    deepA->enabled(false);
    // Disabling a layer in the copy leaves the original's cache id as it was.
    EXPECT_EQ(root->cacheId(), "r(a(a1()))");  // the original tree is untouched
    VxRef<Layer> shallow = a->shallowCopy();
    EXPECT_EQ(shallow->uniqueName(), a->uniqueName());
    // A shallow copy keeps the unique name but takes no children.
    EXPECT_EQ(shallow->layers()->size(), 0u);

    LogCapture quiet;
    EXPECT_THROW(root->layers()->add(named("x")), VxXReadOnly);
    // The children view refuses additions, and its size stays 1 after the throw.
    EXPECT_EQ(root->layers()->size(), 1u);
    // Once the root is released, the child's parent reference is null.
    root = nullptr;  // the child does not keep its parent alive
    EXPECT_TRUE(a->parent().isNull());
}

TEST(WmsServerLayer, BoundsOfDataSetsAreProjectedAndJoinedAcrossTheAntimeridian) {
    VxRef<Layer> l = named("l");
    EXPECT_EQ(l->getBoundsOfDataSets(VxCrs::fromUrn("EPSG:3857")), VxRect());  // unknown stays unknown
    l->layerBounds = VxRect(0, 0, 10, 10);
    const VxRect m = l->getBoundsOfDataSets(VxCrs::fromUrn("EPSG:3857"));
    // 10 degrees of longitude on the 6378137 m sphere gives 1113194.91 m. Latitude 10 gives
    // 1118889.97 m through the Mercator formula.
    EXPECT_NEAR(m.maxx, 1113194.91, 0.01);
    EXPECT_NEAR(m.maxy, 1118889.97, 0.01);
    // A box past 180 falls into two pieces in a geographic system; the result joins them.
    l->layerBounds = VxRect(170, -10, 190, 10);
    // 170 to 190 splits into 170..180 and -180..-170, whose union spans the whole -180..180 width.
    EXPECT_EQ(l->getBoundsOfDataSets(VxCrs::wgs84LongLat()), VxRect(-180, -10, 180, 10));
}
