#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <functional>
#include <thread>
#include <vector>

#include "support/logcapture.h"
#include "vx/refvec.h"
#include "vx/xmlserializer.h"

namespace {
// An element that counts its live instances so that leaks and early releases show.
class Item : public VxEngineObject {
public:
    static int live;
    explicit Item(int v = 0) : value(v) { ++live; }
    Item(const Item& o) : VxEngineObject(o), value(o.value) { ++live; }
    ~Item() override { --live; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap*) const override { return new Item(*this); }
    void toXml(VxXmlSerializer&, TiXmlElement*, TiXmlElement* parent, const char*, const char*,
               bool isPublic) const override {
        auto* e = new TiXmlElement("Item");
        e->SetAttribute("Value", value);
        if (isPublic) e->SetAttribute("Public", "true");
        if (parent) parent->LinkEndChild(e);
        else delete e;
    }
    int value;
};
int Item::live = 0;

// Not an engine object: only counted, with a clone of its own.
class Plain : public VxRefCnt {
public:
    VxRef<Plain> clone() const { return new Plain; }
};

using Items = VxRefVec<Item>;

struct RefVecTest : ::testing::Test {
    void SetUp() override { Item::live = 0; }
    void TearDown() override { EXPECT_EQ(Item::live, 0) << "elements leaked"; }
    static std::vector<Item*> fill(Items& v, int n) {
        std::vector<Item*> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(new Item(i));
            v.add(out.back());
        }
        return out;
    }
};
}  // namespace

TEST_F(RefVecTest, GrowthRules) {
    VxRef<Items> v(new Items);
    EXPECT_EQ(v->memoryPressure(), 880u);  // an empty collection counts as twenty slots
    std::vector<size_t> caps;
    for (int i = 0; i < 20; ++i) {
        v->add(new Item(i));
        if (caps.empty() || caps.back() != v->capacity()) caps.push_back(v->capacity());
    }
    // Appending grows by half.
    EXPECT_EQ(caps, (std::vector<size_t>{1, 2, 3, 4, 6, 9, 13, 19, 28}));
    EXPECT_EQ(v->memoryPressure(), 44u * 28u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(v->get(i)->value, i);
    // Shrinking keeps the slots; making room is exact and never shrinks.
    v->resize(5);
    EXPECT_EQ(Item::live, 5);
    v->reserve(10);
    EXPECT_EQ(v->capacity(), 28u);
    v->reserve(40);
    EXPECT_EQ(v->capacity(), 40u);
    v->clear();
    EXPECT_EQ(v->capacity(), 40u);

    // Growing by resize takes capacity plus the new count, with null slots.
    Items r;
    auto items = fill(r, 2);
    r.resize(3);
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r.capacity(), 5u);
    EXPECT_EQ(r.get(1).get(), items[1]);
    size_t i = 99;
    EXPECT_TRUE(r.indexOf(nullptr, i));  // a null element is found like any other
    EXPECT_EQ(i, 2u);
    EXPECT_TRUE(Items(3).front().isNull());
}

TEST_F(RefVecTest, ReadOnlyRejectsEveryChangeButReadsAndClones) {
    VxRef<Items> v(new Items);
    auto items = fill(*v, 3);
    VxRef<Item> outsider(new Item(7));
    v->markReadOnly();
    LogCapture quiet;
    const std::function<void()> changes[] = {
        [&] { v->add(outsider); },            [&] { v->insert(0, outsider); },
        [&] { v->set(0, outsider); },         [&] { v->removeAt(0); },
        [&] { v->erase(v->begin()); },        [&] { v->erase(v->begin(), v->end()); },
        [&] { v->pop_back(); },               [&] { v->clear(); },
        [&] { v->reverse(); },                [&] { v->sort(); },
        [&] { v->resize(1); },                [&] { v->reserve(100); },
        [&] { v->addRange(*v); },             [&] { v->assign(*v); },
        [&] { v->insertRange(1, *v); },       [&] { v->remove(items[1]); },
    };
    for (size_t k = 0; k < std::size(changes); ++k) EXPECT_THROW(changes[k](), VxXReadOnly) << k;
    ASSERT_EQ(v->size(), 3u);
    EXPECT_EQ(v->capacity(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v->get(k).get(), items[k]);
    EXPECT_FALSE(v->remove(outsider));  // removing what is not there is no change

    VxRef<Items> copy = v->cloneVec();
    EXPECT_FALSE(copy->isReadOnly());
    copy->add(outsider);
    EXPECT_EQ(copy->size(), 4u);
}

TEST_F(RefVecTest, ElementsAreComparedByIdentityAndCopiesDifferInDepth) {
    VxRef<Items> a(new Items), b(new Items);
    EXPECT_TRUE(a->equals(b));
    EXPECT_FALSE(a->equals(nullptr));
    auto items = fill(*a, 3);
    VxRef<Item> twin(new Item(*items[1]));  // equal contents, another object
    size_t i = 0;
    EXPECT_FALSE(a->indexOf(twin, i));
    EXPECT_TRUE(a->indexOf(items[1], i));
    EXPECT_EQ(i, 1u);

    VxRef<Items> shallow = a->shallowCopy();
    EXPECT_TRUE(*a == *shallow);
    shallow->set(1, twin);
    EXPECT_TRUE(*a != *shallow);
    VxRef<Items> deep = a->clone().cast<Items>();
    ASSERT_EQ(deep->size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NE(deep->get(k).get(), items[k]);
        EXPECT_EQ(deep->get(k)->value, items[k]->value);
    }
    EXPECT_EQ(Item::live, 7);
    // Elements that are merely counted clone too; a null stays null.
    VxRefVec<Plain> p;
    p.add(new Plain);
    p.add(nullptr);
    auto c = p.cloneVec();
    EXPECT_NE(c->get(0).get(), p.get(0).get());
    EXPECT_TRUE(c->get(0) && c->get(1).isNull());
    // Ownership is a single claim, and copies are never owned.
    EXPECT_TRUE(a->takeOwnership());
    EXPECT_FALSE(a->takeOwnership());
    EXPECT_FALSE(a->shallowCopy()->isOwned() || a->cloneVec()->isOwned());
    VxRef<Items> contested(new Items);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] { if (contested->takeOwnership()) ++winners; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
}

TEST_F(RefVecTest, EditingKeepsOrderAndCounts) {
    Items v;
    v.pop_back();  // empty: nothing
    auto items = fill(v, 4);  // 0 1 2 3
    VxRef<Item> x(new Item(10)), y(new Item(11));
    v.insert(4, x);  // 0 1 2 3 x
    v.insert(0, y);  // y 0 1 2 3 x
    Items other;
    other.add(x);
    other.add(y);
    v.insertRange(2, other);  // y 0 x y 1 2 3 x
    std::vector<Item*> want = {y.get(), items[0], x.get(), y.get(), items[1], items[2], items[3], x.get()};
    ASSERT_EQ(v.size(), want.size());
    EXPECT_EQ(v.capacity(), 8u);  // exactly what was needed
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(v[k].get(), want[k]) << k;
    EXPECT_EQ(x->refCount(), 4);

    EXPECT_TRUE(v.remove(x));  // the first one only
    EXPECT_EQ(v.back().get(), x.get());
    v.erase(v.begin() + 1, v.begin() + 3);  // y y 1 2 3 x -> y 1 2 3 x
    EXPECT_EQ(v[1].get(), items[1]);
    EXPECT_EQ(Item::live, 5);  // item 0 is gone
    v.removeAt(0);
    v.pop();
    EXPECT_EQ(x->refCount(), 2);  // x and other
    v.reverse();  // 3 2 1
    EXPECT_EQ(v.front().get(), items[3]);
    v.set(0, v[2]);  // 1 2 1: assigning an element to itself stays safe
    EXPECT_EQ(Item::live, 4);  // item 3 released

    // Ranges from the collection itself.
    v.addRange(v);  // 1 2 1 1 2 1
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[5].get(), items[1]);
    v.assign(v);
    EXPECT_EQ(v.size(), 6u);
    v.insertRange(1, v);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[6].get(), items[1]);
    EXPECT_EQ(v[7].get(), items[2]);
    v.assign(other);
    EXPECT_EQ(Item::live, 2);
}

TEST_F(RefVecTest, SortOrdersByAddressNullFirst) {
    Items v;
    auto items = fill(v, 40);  // above the insertion-sort threshold
    v.add(nullptr);
    v.sort();
    std::sort(items.begin(), items.end(), std::less<Item*>());
    EXPECT_TRUE(v.front().isNull());
    for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(v[k + 1].get(), items[k]);
}

TEST_F(RefVecTest, RuntimeClassIsPerInstantiationAndXmlWrapsTheElements) {
    EXPECT_NE(Items::classId(), VxRefVec<Plain>::classId());
    VxRef<Items> v(new Items);
    EXPECT_EQ(v->myClassId_(), Items::classId());
    EXPECT_EQ(v->myRuntimeClassName(), "VxRefVec<(anonymous namespace)::Item>");

    fill(*v, 2);
    TiXmlElement layer("OgcWmsServerLayer");
    VxXmlSerializer s;
    v->toXml(s, s.resources(), &layer, "NamedStyles", "VxRefVec", true);
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    layer.Accept(&printer);
    // Elements write themselves as not public.
    EXPECT_EQ(printer.Str(), "<OgcWmsServerLayer><OgcWmsServerLayer.NamedStyles><VxRefVec Public=\"true\">"
                             "<Item Value=\"0\" /><Item Value=\"1\" /></VxRefVec></OgcWmsServerLayer.NamedStyles>"
                             "</OgcWmsServerLayer>");
}
