#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdint>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/logcapture.h"
#include "vx/classmetadata.h"
#include "vx/engineobject.h"
#include "vx/log.h"
#include "vx/refcnt.h"
#include "vx/runtime.h"
#include "vx/string.h"
#include "vx/stringutils.h"
#include "vx/xmlparsercontext.h"

namespace {
// A decimal comma and a thousands dot, to prove that number texts ignore the locale.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};
struct CommaLocale {
    std::locale saved;
    CommaLocale() : saved(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))) {}
    ~CommaLocale() { std::locale::global(saved); }
};

// Counts how often it is written out, i.e. formatted.
struct Counted {
    int* writes;
};
std::ostream& operator<<(std::ostream& o, const Counted& c) {
    ++*c.writes;
    return o << "counted";
}

struct Probe : VxRefCnt {
    static std::atomic<int> live;
    int value = 7;
    Probe() { ++live; }
    ~Probe() override {
        value = 0;
        --live;
    }
};
std::atomic<int> Probe::live{0};

class ShapeA : public VxEngineObject {
    VX_DECLARE_CLASS()
};
class ShapeB : public ShapeA {
    VX_DECLARE_CLASS()
};

struct NamedMeta : ClassMetaData {
    using ClassMetaData::ClassMetaData;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext&, const TiXmlElement*) override { return nullptr; }
};
}  // namespace
VX_IMPLEMENT_CLASS(ShapeA, VxEngineObject, 3)
VX_IMPLEMENT_CLASS(ShapeB, ShapeA, 3)

TEST(VxString, Latin1RoundTripAndUnrepresentableCharacters) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    VxString u = VxString::fromLatin1(all);
    EXPECT_EQ(u.length(), 127u + 2u * 128u);
    EXPECT_EQ(u.toLatin1(), all);
    EXPECT_EQ(VxString::fromLatin1("caf\xE9").str(), "caf\xC3\xA9");

    // One '?' per character outside latin-1, whatever its length in bytes; a broken sequence
    // costs only its own bytes.
    const std::pair<const char*, const char*> toLatin1[] = {
        {"a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c", "a?b?c"}, {"\xC3" "A", "?A"}, {"x\xC3", "x?"},
        {"\xE2\x82" "b", "?b"}};
    for (const auto& [utf8, latin1] : toLatin1) EXPECT_EQ(VxString(utf8).toLatin1(), latin1) << utf8;
}

TEST(VxString, CaseInsensitiveOperationsAndSplit) {
    VxString s("Image/PNG; mode=8bit");
    EXPECT_TRUE(s.startsWith("image/png", true) && !s.startsWith("image/png"));
    EXPECT_FALSE(VxString("img").startsWith("image", true));
    EXPECT_TRUE(s.endsWith("8BIT", true));
    EXPECT_TRUE(s.contains("MODE", true) && !s.contains("MODE"));
    EXPECT_EQ(s.toLower(), "image/png; mode=8bit");
    const std::tuple<const char*, const char*, bool, int> order[] = {
        {"EPSG", "epsg", true, 0}, {"abc", "ABD", true, -1}, {"ab", "ABC", true, -1},
        {"b", "A", true, 1},       {"b", "a", false, 1},     {"B", "a", false, -1}};  // case counts without the flag
    for (const auto& [a, b, ignoreCase, sign] : order) {
        const int c = VxString(a).compare(b, ignoreCase);
        EXPECT_EQ((c > 0) - (c < 0), sign) << a << " " << b;
    }
    EXPECT_TRUE(VxStringUtils::isEqualIgnoreCase("WmS", "wMs"));
    const std::tuple<const char*, const char*, const char*, const char*> replaced[] = {
        {"a&b&&c", "&", "&amp;", "a&amp;b&amp;&amp;c"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "x", "abc"}};
    for (const auto& [text, from, to, result] : replaced)
        EXPECT_EQ(VxString(text).replace(from, to), result) << text;
    EXPECT_EQ(VxString("  t \n").trimmed(), "t");

    EXPECT_EQ(VxStringUtils::split("a,,b;c,", ",;"), (std::vector<VxString>{"a", "b", "c"}));
    EXPECT_EQ(VxStringUtils::split("a,,b;c,", ",;", false), (std::vector<VxString>{"a", "", "b", "c", ""}));
    EXPECT_TRUE(VxStringUtils::split("", " ").empty());
}

TEST(VxStringUtils, NumbersIgnoreTheLocale) {
    CommaLocale comma;
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    const std::pair<const char*, double> reals[] = {{"3.25", 3.25}, {"  -2.5e3", -2500.0}, {"0.5mm", 0.5}};
    for (const auto& [text, value] : reals) EXPECT_DOUBLE_EQ(VxStringUtils::atof(text), value) << text;
    bool ok = true;
    EXPECT_EQ(VxStringUtils::atof("abc", ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(VxStringUtils::atof("1e-3", ok), 0.001);
    EXPECT_TRUE(ok);

    const std::tuple<double, int, const char*> fixed[] = {
        {1234567.5, 2, "1234567.50"}, {2.0 / 3.0, 3, "0.667"}, {-0.25, 0, "-0"}, {42, 0, "42"}};
    for (const auto& [value, digits, text] : fixed) EXPECT_EQ(VxStringBuilder::fixed(value, digits), text) << text;

    const std::pair<const char*, int64_t> integers[] = {
        {"9007199254740993", INT64_C(9007199254740993)}, {" -42", -42}, {"17abc", 17}, {"abc", 0},
        {"99999999999999999999", 0}};
    for (const auto& [text, value] : integers) EXPECT_EQ(VxStringUtils::atoi64(text), value) << text;
    EXPECT_EQ(VxStringUtils::itoa(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(VxStringUtils::itoa(1234567), "1234567");
}

TEST(VxLog, LinesBelowTheLevelAreNeitherFormattedNorWritten) {
    LogCapture cap(VxLog::Warning);
    int writes = 0;
    VxLog::logf(VxLog::Info, "value %1%", Counted{&writes});
    VxLog::logf(VxLog::Debug, "value %1%", Counted{&writes});
    VxLog::info("plain");
    VxLog::log(VxLog::Info, "INFO", "direct");
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(cap.texts().empty());

    VxLog::logf(VxLog::Warning, "value %1% of %2%", Counted{&writes}, VxString("layer"));
    VxLog::error("bad");
    EXPECT_EQ(writes, 1);
    // A format with too few arguments is written, not thrown.
    EXPECT_NO_THROW(VxLog::logf(VxLog::Error, "%1% and %2%", 1));
    VxLog::logLevel(VxLog::Debug);
    VxLog::debug("now admitted");
    EXPECT_EQ(cap.texts(), (Lines{"WARNING value counted of layer", "ERROR bad", "ERROR 1 and ", "DEBUG now admitted"}));
}

TEST(VxRuntime, ErrorEventCallsThreeSlotsAndSwallowsAThrow) {
    VxErrorEvent& ev = VxRuntime::errorEvent();
    std::vector<std::string> calls;
    EXPECT_FALSE(ev.setHandler(3, [](VxEngineObject*, const VxErrorEventArgs&) {}));
    EXPECT_FALSE(ev.setHandler(-1, [](VxEngineObject*, const VxErrorEventArgs&) {}));
    ev.setHandler(0, [&](VxEngineObject*, const VxErrorEventArgs& a) { calls.push_back("0:" + a.message.str()); });
    ev.setHandler(2, [&](VxEngineObject* s, const VxErrorEventArgs&) {
        calls.push_back(s ? "2:sender" : "2:none");
    });
    VxRef<VxEngineObject> sender(new VxEngineObject);
    EXPECT_EQ(ev.raise(sender.get(), {"boom"}), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"0:boom", "2:sender"}));

    calls.clear();
    ev.setHandler(1, [&](VxEngineObject*, const VxErrorEventArgs&) {
        calls.push_back("1");
        throw std::runtime_error("handler failed");
    });
    int ran = -1;
    EXPECT_NO_THROW(ran = ev.raise(nullptr, {"x"}));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"0:x", "1"}));

    ev.clear();
    EXPECT_EQ(ev.raise(nullptr, {"y"}), 0);
}

TEST(VxRef, CountsAndWeakReferences) {
    Probe::live = 0;
    VxWeakRef<Probe> weak;
    EXPECT_TRUE(weak.lock().isNull());
    {
        VxRef<Probe> strong(new Probe);
        EXPECT_EQ(strong->refCount(), 1);
        weak = strong.get();
        VxWeakRef<Probe> copy(weak);
        VxRef<Probe> again = copy.lock();
        EXPECT_EQ(again.get(), strong.get());
        EXPECT_EQ(strong->refCount(), 2);
        strong = nullptr;
        EXPECT_EQ(Probe::live, 1);  // the locked reference keeps it
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_EQ(Probe::live, 0);
    EXPECT_TRUE(weak.lock().isNull());
    EXPECT_TRUE(weak.expired());

    // Replacing a reference takes the new count before dropping the old one.
    VxRef<Probe> a(new Probe);
    VxRef<Probe> alias = a;
    a = alias;
    a = a.get();
    EXPECT_EQ(a->refCount(), 2);
    alias.reset();
    a = a;
    EXPECT_EQ(Probe::live, 1);
    a = nullptr;
    EXPECT_EQ(Probe::live, 0);
}

// Threads lock a weak reference while the last strong one drops: every lock yields
// either null or a live object, and each object dies exactly once.
TEST(VxRef, WeakLockRacesWithTheLastRelease) {
    Probe::live = 0;
    std::atomic<int> seenAlive{0}, seenBroken{0};
    for (int round = 0; round < 100; ++round) {
        VxRef<Probe> strong(new Probe);
        VxWeakRef<Probe> weak(strong.get());
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, weak] {
                while (!go.load()) std::this_thread::yield();
                for (int k = 0; k < 50; ++k) {
                    VxRef<Probe> p = weak.lock();
                    if (!p) break;
                    if (p->value == 7) ++seenAlive;
                    else ++seenBroken;
                }
            });
        }
        go = true;
        strong = nullptr;
        for (auto& t : threads) t.join();
        EXPECT_TRUE(weak.lock().isNull());
    }
    EXPECT_EQ(seenBroken.load(), 0);
    EXPECT_EQ(Probe::live.load(), 0);
}

TEST(VxEngineObject, RuntimeClassIdsAreDistinctAndStableAcrossThreads) {
    std::vector<int> ids(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { ids[t] = (t % 2 ? ShapeB::classId() : ShapeA::classId()); });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ids[t], t % 2 ? ShapeB::classId() : ShapeA::classId());
    EXPECT_NE(ShapeA::classId(), ShapeB::classId());
    EXPECT_NE(ShapeA::classId(), VxEngineObject::classId());
    EXPECT_EQ(VxEngineObject::initClassId(ShapeB::runtimeClass()), ShapeB::classId());
    VxRef<VxEngineObject> b(new ShapeB);
    EXPECT_EQ(b->myRuntimeClassName(), "ShapeB");
    EXPECT_TRUE(b->isKindOf(ShapeA::runtimeClass()));
    EXPECT_FALSE(VxRef<VxEngineObject>(new ShapeA)->isKindOf(ShapeB::runtimeClass()));
}

TEST(VxXmlParserContext, RegistrationByNameInOrder) {
    VxXmlParserContext ctx;
    NamedMeta wms("OgcWmsLayer"), wmts("OgcWmtsLayer"), other("OgcWmsLayer");
    ctx.registerClass(&wms);
    ctx.registerClass(&wmts);
    EXPECT_EQ(ctx.classNames(), (std::vector<VxString>{"OgcWmsLayer", "OgcWmtsLayer"}));
    EXPECT_EQ(ctx.findClass("OgcWmtsLayer"), &wmts);
    EXPECT_EQ(ctx.findClass("ogcwmtslayer"), nullptr);
    // Unregistering another description of the same name leaves the registered one.
    ctx.unregisterClass(&other);
    EXPECT_EQ(ctx.findClass("OgcWmsLayer"), &wms);
    ctx.unregisterClass(&wms);
    ctx.unregisterClass(&wmts);
    EXPECT_TRUE(ctx.classNames().empty());
}
