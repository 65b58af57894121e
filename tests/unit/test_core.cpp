/*
 * Unit tests for the engine core: string and number helpers, logging levels, the error catalogue
 * and error event, counted and weak references, runtime class ids, the XML class registry, the
 * memory stream buffer, the shared cache budget and the VxRefVec collection. The helpers in the
 * anonymous namespace give the tests something to observe: instance counters that reveal leaks and
 * double releases, a formatting counter, and a scope that restores the global cache budget.
 * Several tests change process-wide state such as the global locale, the log level, the error
 * event handlers and the cache budget. Each test puts back or clears what later tests depend on.
 * RefVecTest resets Item::live before each test and requires it to be zero afterwards, so every
 * item a test creates must be released by its end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <limits>
#include <locale>
#include <thread>
#include <tuple>

#include "ogc/MemInput.h"
#include "ogc/errors.h"
#include "support/common.h"
#include "support/logcapture.h"
#include "vx/cachenode.h"
#include "vx/classmetadata.h"
#include "vx/engineobject.h"
#include "vx/refvec.h"
#include "vx/runtime.h"
#include "vx/stringutils.h"
#include "vx/xmlparsercontext.h"
#include "vx/xmlserializer.h"

namespace {
// A decimal comma and a thousands dot, to prove that number texts ignore the locale.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups digits in threes, so a formatter that honoured this locale would write 1234567.5 with
    // dots and a comma, and the fixed() cases would show it.
    std::string do_grouping() const override { return "\3"; }
};

// Counts how often it is formatted.
struct Counted {
    // Points at a counter owned by the test, so copies of a Counted all add to the same count.
    int* writes;
};
// The comma operator bumps the counter before streaming, so the count equals the number of times
// the logger actually formatted the argument.
std::ostream& operator<<(std::ostream& o, const Counted& c) { return ++*c.writes, o << "counted"; }

// The destructor zeroes value, so a thread that reaches an already destroyed Probe sees something
// other than 7; live is atomic because the race test releases from several threads.
struct Probe : VxRefCnt {
    static std::atomic<int> live;
    int value = 7;
    Probe() { ++live; }
    ~Probe() override { value = 0, --live; }
};
std::atomic<int> Probe::live{0};

// A two-level hierarchy for checking class ids and isKindOf in both directions.
class ShapeA : public VxEngineObject {
    VX_DECLARE_CLASS()
};
class ShapeB : public ShapeA {
    VX_DECLARE_CLASS()
};

// Only the name given to the constructor matters for registration, so parsing returns nothing.
struct NamedMeta : ClassMetaData {
    using ClassMetaData::ClassMetaData;
    VxRef<VxRefCnt> parseElement(VxXmlParserContext&, const TiXmlElement*) override { return nullptr; }
};

// A counted object that is also a cache node; asRefCnt hands the cache the counted side of the
// same object.
struct CacheNode : VxRefCnt, VxAbstractCacheNode {
    std::recursive_mutex m;
    CacheNode() : VxAbstractCacheNode(m) {}
    VxRefCnt* asRefCnt() override { return this; }
};
// Saves the process-wide budget and restores it on destruction, so a cache test's budget never
// leaks into other tests.
struct BudgetScope {
    explicit BudgetScope(size_t b) : saved(VxAbstractCacheNode::budget()) { VxAbstractCacheNode::setBudget(b); }
    ~BudgetScope() { VxAbstractCacheNode::setBudget(saved); }
    size_t saved;
};
// A fresh counted object to store as a cache entry; only its presence is checked.
VxRef<VxRefCnt> leaf() { return VxRef<VxRefCnt>(new VxRefCnt); }

// Counts its live instances so that leaks and early releases show.
class Item : public VxEngineObject {
public:
    static int live;
    explicit Item(int v = 0) : value(v) { ++live; }
    // Copies count too, so clones made through cloneWithMap are tracked by the leak check.
    Item(const Item& o) : VxEngineObject(o), value(o.value) { ++live; }
    ~Item() override { --live; }
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap*) const override { return new Item(*this); }
    // Writes an Item element carrying Value and, only when isPublic is set, Public; LinkEndChild
    // gives the parent ownership, and without a parent nothing owns it, so it is deleted.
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
    // Lets cloneVec deep-copy elements that are not engine objects.
    VxRef<Plain> clone() const { return new Plain; }
};

using Items = VxRefVec<Item>;
using Ptrs = std::vector<Item*>;

struct RefVecTest : ::testing::Test {
    void SetUp() override { Item::live = 0; }
    void TearDown() override { EXPECT_EQ(Item::live, 0) << "elements leaked"; }
    // Adds n items valued 0..n-1 and returns their raw pointers for identity comparisons; the
    // vector's references are what keep those pointers valid.
    static Ptrs fill(Items& v, int n) {
        Ptrs out;
        for (int i = 0; i < n; ++i) {
            out.push_back(new Item(i));
            v.add(out.back());
        }
        return out;
    }
    // Raw pointers in order, with null slots appearing as nullptr.
    static Ptrs contents(const Items& v) {
        Ptrs out;
        for (size_t k = 0; k < v.size(); ++k) out.push_back(v[k].get());
        return out;
    }
};
}  // namespace
// ShapeB is declared with ShapeA as its base, which the isKindOf checks rely on.
VX_IMPLEMENT_CLASS(ShapeA, VxEngineObject, 3)
VX_IMPLEMENT_CLASS(ShapeB, ShapeA, 3)

TEST(VxString, Latin1RoundTripAndUnrepresentableCharacters) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    VxString u = VxString::fromLatin1(all);
    // UTF-8 stores 1..127 in one byte and 128..255 in two, so the length is 127 + 256 = 383 bytes.
    EXPECT_EQ(u.length(), 127u + 2u * 128u);
    EXPECT_EQ(u.toLatin1(), all);
    EXPECT_EQ(VxString::fromLatin1("caf\xE9").str(), "caf\xC3\xA9");
    // One '?' per character outside latin-1, whatever its length; a broken sequence costs only its own bytes.
    const std::pair<const char*, const char*> toLatin1[] = {
        {"a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c", "a?b?c"}, {"\xC3" "A", "?A"}, {"x\xC3", "x?"}, {"\xE2\x82" "b", "?b"}};
    for (const auto& [utf8, latin1] : toLatin1) EXPECT_EQ(VxString(utf8).toLatin1(), latin1) << utf8;
}

TEST(VxString, CaseInsensitiveOperationsAndSplit) {
    VxString s("Image/PNG; mode=8bit");
    EXPECT_TRUE(s.startsWith("image/png", true) && !s.startsWith("image/png"));
    EXPECT_FALSE(VxString("img").startsWith("image", true));
    EXPECT_TRUE(s.endsWith("8BIT", true) && s.contains("MODE", true) && !s.contains("MODE"));
    EXPECT_EQ(s.toLower(), "image/png; mode=8bit");
    // Each row gives the expected sign. Case-sensitively 'B' sorts before 'a' by character code,
    // while ignoring case it is 'b' versus 'a' and so positive.
    const std::tuple<const char*, const char*, bool, int> order[] = {
        {"EPSG", "epsg", true, 0}, {"abc", "ABD", true, -1}, {"ab", "ABC", true, -1},
        {"b", "A", true, 1},       {"b", "a", false, 1},     {"B", "a", false, -1}};
    for (const auto& [a, b, ignoreCase, sign] : order) {
        const int c = VxString(a).compare(b, ignoreCase);
        // Reduces any result to -1, 0 or 1, so only the sign is compared.
        EXPECT_EQ((c > 0) - (c < 0), sign) << a << " " << b;
    }
    EXPECT_TRUE(VxStringUtils::isEqualIgnoreCase("WmS", "wMs"));
    // Matches are replaced left to right without overlap: "aaa" with "aa" becomes "b" plus the
    // leftover "a". An empty search text leaves the text unchanged.
    const std::tuple<const char*, const char*, const char*, const char*> replaced[] = {
        {"a&b&&c", "&", "&amp;", "a&amp;b&amp;&amp;c"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "x", "abc"}};
    for (const auto& [text, from, to, result] : replaced) EXPECT_EQ(VxString(text).replace(from, to), result) << text;
    EXPECT_EQ(VxString("  t \n").trimmed(), "t");
    // Any character of the second argument separates fields; by default empty fields are dropped,
    // and passing false keeps them, the trailing one included.
    EXPECT_EQ(VxStringUtils::split("a,,b;c,", ",;"), (std::vector<VxString>{"a", "b", "c"}));
    EXPECT_EQ(VxStringUtils::split("a,,b;c,", ",;", false), (std::vector<VxString>{"a", "", "b", "c", ""}));
    EXPECT_TRUE(VxStringUtils::split("", " ").empty());
}

TEST(VxStringUtils, NumbersIgnoreTheLocale) {
    // Returns the previous global locale, which is reinstated at the end so later tests are
    // unaffected.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    // Leading spaces are skipped and parsing stops at the first character that cannot continue a
    // number, as "0.5mm" shows.
    const std::pair<const char*, double> reals[] = {{"3.25", 3.25}, {"  -2.5e3", -2500.0}, {"0.5mm", 0.5}};
    for (const auto& [text, value] : reals) EXPECT_DOUBLE_EQ(VxStringUtils::atof(text), value) << text;
    bool ok = true;
    // With no digits at all the result is 0 and ok is cleared.
    EXPECT_EQ(VxStringUtils::atof("abc", ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(VxStringUtils::atof("1e-3", ok), 0.001);
    EXPECT_TRUE(ok);
    const std::tuple<double, int, const char*> fixed[] = {
        {1234567.5, 2, "1234567.50"}, {2.0 / 3.0, 3, "0.667"}, {-0.25, 0, "-0"}, {42, 0, "42"}};
    for (const auto& [value, digits, text] : fixed) EXPECT_EQ(VxStringBuilder::fixed(value, digits), text) << text;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so an exact result proves the text
    // is not parsed through a double. The twenty nines overflow int64 and give 0.
    const std::pair<const char*, int64_t> integers[] = {
        {"9007199254740993", INT64_C(9007199254740993)}, {" -42", -42}, {"17abc", 17}, {"abc", 0},
        {"99999999999999999999", 0}};
    for (const auto& [text, value] : integers) EXPECT_EQ(VxStringUtils::atoi64(text), value) << text;
    // The minimum cannot be negated within int64, so it has to be printed without flipping its
    // sign first.
    EXPECT_EQ(VxStringUtils::itoa(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(VxStringUtils::itoa(1234567), "1234567");
    std::locale::global(saved);
}

TEST(VxLog, LinesBelowTheLevelAreNeitherFormattedNorWritten) {
    // Only Warning and above reach the capture until the level is lowered further down.
    LogCapture cap(VxLog::Warning);
    int writes = 0;
    VxLog::logf(VxLog::Info, "value %1%", Counted{&writes});
    VxLog::logf(VxLog::Debug, "value %1%", Counted{&writes});
    VxLog::info("plain");
    VxLog::log(VxLog::Info, "INFO", "direct");
    // No message below the level was formatted, so the Counted argument was never streamed.
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(cap.texts().empty());
    // Admitted at Warning, so the argument is formatted exactly once.
    VxLog::logf(VxLog::Warning, "value %1% of %2%", Counted{&writes}, VxString("layer"));
    VxLog::error("bad");
    EXPECT_EQ(writes, 1);
    // The missing second argument leaves its placeholder empty, giving "1 and ".
    EXPECT_NO_THROW(VxLog::logf(VxLog::Error, "%1% and %2%", 1));  // too few arguments: written, not thrown
    VxLog::logLevel(VxLog::Debug);
    VxLog::debug("now admitted");
    EXPECT_EQ(cap.texts(), (Lines{"WARNING value counted of layer", "ERROR bad", "ERROR 1 and ", "DEBUG now admitted"}));
}

// Templates take their arguments once and verbatim; each error logs once, its copies never.
// (Two arguments in one template: CswCapabilities.WalkAndVersions.)
TEST(ErrorCatalogue, ArgumentsAreSubstitutedOnceAndEachErrorLogsOnce) {
    LogCapture cap;
    // "$2" inside an argument is inserted as is and not expanded as a placeholder.
    EXPECT_EQ(VxXOgcWmsError("f", 1, "cost $2").asString(), "cost $2");
    // The argument's own quotes land inside the template's quotes, which shows the argument is
    // taken verbatim.
    EXPECT_EQ(VxXPropertyFrozen("f", 1, "\"Url\"").asString(),
              "The property \"\"Url\"\" can not be changed after the object has been initialized.");
    // Drops what the two errors above logged, so only the thrown error's entries are counted.
    cap.clear();
    try {
        throw VxXInvalidUrl("ogcwmslayer", 42, "ftp://x");
    } catch (const VxException& e) {
        // Copying the caught error must not log again; the single entry checked below comes from
        // the throw.
        EXPECT_EQ(VxXInvalidUrl(static_cast<const VxXInvalidUrl&>(e)).asString(), "Invalid URL: ftp://x");
    }
    ASSERT_EQ(cap.all().size(), 1u);
    EXPECT_EQ(cap.all()[0].level, VxLog::Error);
    EXPECT_NE(cap.all()[0].text.find("Invalid URL: ftp://x"), std::string::npos);
}

TEST(VxRuntime, ErrorEventCallsThreeSlotsAndSwallowsAThrow) {
    // A process-wide event with three handler slots, numbered 0 to 2.
    VxErrorEvent& ev = VxRuntime::errorEvent();
    std::vector<std::string> calls;
    // Slots outside 0..2 are refused on both sides.
    for (int slot : {3, -1}) EXPECT_FALSE(ev.setHandler(slot, [](VxEngineObject*, const VxErrorEventArgs&) {})) << slot;
    ev.setHandler(0, [&](VxEngineObject*, const VxErrorEventArgs& a) { calls.push_back("0:" + a.message.str()); });
    ev.setHandler(2, [&](VxEngineObject* s, const VxErrorEventArgs&) { calls.push_back(s ? "2:sender" : "2:none"); });
    VxRef<VxEngineObject> sender(new VxEngineObject);
    // Handlers run in slot order and the count covers the two that ran; the empty slot 1 is
    // skipped.
    EXPECT_EQ(ev.raise(sender.get(), {"boom"}), 2);
    EXPECT_EQ(calls, (Lines{"0:boom", "2:sender"}));
    calls.clear();
    // Once this handler throws, raise stops: slot 2 is not called and the count of 1 leaves out
    // the throwing handler.
    ev.setHandler(1, [&](VxEngineObject*, const VxErrorEventArgs&) {
        calls.push_back("1");
        throw std::runtime_error("handler failed");
    });
    int ran = -1;
    EXPECT_NO_THROW(ran = ev.raise(nullptr, {"x"}));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(calls, (Lines{"0:x", "1"}));
    // Removes every handler, so a later raise runs none and other tests start from an empty event.
    ev.clear();
    EXPECT_EQ(ev.raise(nullptr, {"y"}), 0);
}

TEST(VxRef, CountsAndWeakReferences) {
    // live is static and shared by every test, so it is reset first.
    Probe::live = 0;
    VxWeakRef<Probe> weak;
    EXPECT_TRUE(weak.lock().isNull());
    {
        VxRef<Probe> strong(new Probe);
        weak = strong.get();
        VxRef<Probe> again = VxWeakRef<Probe>(weak).lock();
        EXPECT_EQ(again.get(), strong.get());
        // Held by strong and by again.
        EXPECT_EQ(strong->refCount(), 2);
        strong = nullptr;
        EXPECT_EQ(Probe::live, 1);  // the locked reference keeps it
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_EQ(Probe::live, 0);
    EXPECT_TRUE(weak.lock().isNull() && weak.expired());
    // Replacing a reference takes the new count before dropping the old one.
    VxRef<Probe> a(new Probe);
    VxRef<Probe> alias = a;
    // Self-assignment and assigning the raw pointer it already holds must both leave the count at
    // 2, from a and alias.
    a = alias;
    a = a.get();
    EXPECT_EQ(a->refCount(), 2);
    alias.reset();
    // With a as the only holder, dropping the old count first would destroy the object before the
    // new count is taken.
    a = a;
    EXPECT_EQ(Probe::live, 1);
    a = nullptr;
    EXPECT_EQ(Probe::live, 0);
}

// Threads lock a weak reference while the last strong one drops: every lock yields either null
// or a live object, and each object dies exactly once.
TEST(VxRef, WeakLockRacesWithTheLastRelease) {
    Probe::live = 0;
    std::atomic<int> seenBroken{0};
    for (int round = 0; round < 100; ++round) {
        VxRef<Probe> strong(new Probe);
        VxWeakRef<Probe> weak(strong.get());
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, weak] {
                while (!go.load()) std::this_thread::yield();
                for (int k = 0; k < 50; ++k) {
                    VxRef<Probe> p = weak.lock();
                    // Once a lock yields null the object is gone and every later lock will fail
                    // too.
                    if (!p) break;
                    // Counts any lock that handed out a Probe its destructor had already zeroed.
                    seenBroken += p->value != 7;
                }
            });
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
    // onThreads runs the lambda on 8 threads with their index; odd threads ask for ShapeB's id, so
    // the first requests for both classes can happen at the same time.
    onThreads(8, [&](int t) { ids[t] = (t % 2 ? ShapeB::classId() : ShapeA::classId()); });
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ids[t], t % 2 ? ShapeB::classId() : ShapeA::classId());
    EXPECT_TRUE(ShapeA::classId() != ShapeB::classId() && ShapeA::classId() != VxEngineObject::classId());
    // Initialising an id that is already set gives back the same id.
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
    // Names are listed in registration order.
    EXPECT_EQ(ctx.classNames(), (std::vector<VxString>{"OgcWmsLayer", "OgcWmtsLayer"}));
    EXPECT_EQ(ctx.findClass("OgcWmtsLayer"), &wmts);
    // Lookup is case-sensitive.
    EXPECT_EQ(ctx.findClass("ogcwmtslayer"), nullptr);
    ctx.unregisterClass(&other);  // another description of the same name leaves the registered one
    EXPECT_EQ(ctx.findClass("OgcWmsLayer"), &wms);
    ctx.unregisterClass(&wms);
    ctx.unregisterClass(&wmts);
    EXPECT_TRUE(ctx.classNames().empty());
}

// Each seek from position 3 on: the position it yields (-1: refused, nothing moves) and the
// character then under the read position, so the buffer reads the caller's memory, not a copy.
TEST(MemInput, SeeksFromEachBasePointOnlyWithinTheBlock) {
    // The buffer reads the string in place, so changing it after construction shows through.
    std::string data = "0123456789";
    MemInput buf(data.data(), data.data() + data.size());
    data[1] = 'X';
    std::istream in(&buf);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "0X23456789");
    using off = std::streamoff;
    using std::ios_base;
    // From position 3: a negative start or a move past either end is refused. Extreme offsets are
    // refused rather than wrapping. From 4, +2 gives 6; end -3 gives 7; 7 - 7 gives 0.
    const struct { off offset; ios_base::seekdir dir; off position; } seeks[] = {
                 {3, ios_base::beg, 3}, {-1, ios_base::beg, -1}, {1, ios_base::end, -1}, {-4, ios_base::cur, -1},
                 {std::numeric_limits<off>::max(), ios_base::cur, -1}, {std::numeric_limits<off>::min(), ios_base::end, -1},
                 {0, ios_base::end, 10}, {4, ios_base::beg, 4}, {2, ios_base::cur, 6}, {-3, ios_base::end, 7},
                 {-7, ios_base::cur, 0}};
    // Reading everything above left the position at the end, 10.
    off at = 10;
    for (const auto& s : seeks) {
        EXPECT_EQ(buf.pubseekoff(s.offset, s.dir), std::streampos(s.position)) << s.offset << " " << s.dir;
        // A refused seek leaves the read position where it was.
        at = s.position < 0 ? at : s.position;
        // At position 10 nothing is under the read position, so eof is expected.
        EXPECT_EQ(buf.sgetc(), at < 10 ? data[at] : std::char_traits<char>::eof()) << s.offset << " " << s.dir;
    }
    EXPECT_EQ(buf.pubseekpos(7), std::streampos(7));
    EXPECT_EQ(buf.sgetc(), '7');
    // 10, the end, is a valid position; 11 lies past it and is refused.
    EXPECT_EQ(buf.pubseekpos(11), std::streampos(off(-1)));
    // An unknown direction throws instead of returning -1.
    EXPECT_THROW(buf.pubseekoff(0, static_cast<ios_base::seekdir>(7)), VxXGenericException);
    // The refused seeks left the position at 7; sbumpc returns the character there and advances.
    EXPECT_EQ(buf.sbumpc(), '7');
    // An empty block allows only position 0: seeking to its end gives 0 and anything further is
    // refused.
    MemInput empty(data.data(), data.data());
    EXPECT_EQ(empty.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(empty.pubseekoff(0, ios_base::end), std::streampos(0));
    EXPECT_EQ(empty.pubseekoff(1, ios_base::beg), std::streampos(off(-1)));
}

TEST(CacheNode, LeastRecentlyUsedLeavesOfAnyNodeGoFirstWithinTheBudget) {
    // The budget is shared by all nodes, so entries of a and b compete for the same 300 bytes.
    BudgetScope budget(300);
    CacheNode a, b;
    a.gcAdd(1, leaf(), 100);
    b.gcAdd(1, leaf(), 100);
    a.gcAdd(2, leaf(), 100);
    EXPECT_TRUE(a.gcGet(1));  // a:1 is now the most recent
    // a:1, b:1 and a:2 already fill 300 bytes, and a:1 was just touched, so the oldest entry, b:1,
    // is evicted although it belongs to another node.
    b.gcAdd(2, leaf(), 100);  // evicts b:1, the least recently used
    EXPECT_FALSE(b.gcGet(1));
    EXPECT_TRUE(a.gcGet(1) && a.gcGet(2) && b.gcGet(2));
    EXPECT_EQ(VxAbstractCacheNode::bytesInUse(), 300u);
    // a now holds 100 for key 1 plus 50 for key 2, 150 bytes.
    a.gcAdd(2, leaf(), 50);  // replaces, does not add up
    EXPECT_EQ(a.gcSize(), 150u);
    // Clearing a leaves b's entry untouched.
    a.gcClear();
    EXPECT_TRUE(a.gcEmpty());
    EXPECT_EQ(b.gcCount(), 1u);
    b.gcAdd(9, leaf(), 1000);  // larger than the budget: kept alone, everything else goes
    EXPECT_TRUE(b.gcGet(9));
    EXPECT_FALSE(b.gcGet(2));
}

TEST(CacheNode, NodesUsedFromSeveralThreadsStayWithinTheBudget) {
    // Ten 64-byte entries fit, while each node cycles through 50 keys, so eviction runs
    // constantly.
    BudgetScope budget(64 * 10);
    CacheNode nodes[2];
    onThreads(4, [&](int t) {
        CacheNode& n = nodes[t % 2];
        for (uint64_t k = 0; k < 2000; ++k) {
            n.gcGeneration(static_cast<uint32_t>(k));
            if (!n.gcGet(k % 50)) n.gcAdd(k % 50, leaf(), 64);
            // Two threads share each node, so clears race with gets and adds on the same node.
            if (k % 500 == 0) n.gcClear();
        }
    });
    EXPECT_LE(VxAbstractCacheNode::bytesInUse(), 64u * 10);
}

TEST_F(RefVecTest, GrowthRules) {
    // Each growth adds half the old capacity, rounded down, and at least one slot: 4 gives 6, 6
    // gives 9, 19 gives 28.
    VxRef<Items> v(new Items);
    std::vector<size_t> caps;
    for (int i = 0; i < 20; ++i) {
        v->add(new Item(i));
        if (caps.empty() || caps.back() != v->capacity()) caps.push_back(v->capacity());
    }
    EXPECT_EQ(caps, (std::vector<size_t>{1, 2, 3, 4, 6, 9, 13, 19, 28}));  // appending grows by half
    // Shrinking keeps the slots; making room is exact and never shrinks.
    v->resize(5);
    EXPECT_EQ(Item::live, 5);
    // Reserving less than the capacity changes nothing.
    v->reserve(10);
    EXPECT_EQ(v->capacity(), 28u);
    v->reserve(40);
    // Clearing releases the elements but keeps the 40 reserved slots.
    v->clear();
    EXPECT_EQ(v->capacity(), 40u);

    // Growing by resize takes capacity plus the new count, with null slots.
    Items r;
    auto items = fill(r, 2);
    // Growing past capacity by resize takes capacity plus the new count: 2 + 3 = 5.
    r.resize(3);
    EXPECT_EQ(contents(r), (Ptrs{items[0], items[1], nullptr}));
    EXPECT_EQ(r.capacity(), 5u);
    size_t i = 99;
    EXPECT_TRUE(r.indexOf(nullptr, i));  // a null element is found like any other
    EXPECT_EQ(i, 2u);
}

TEST_F(RefVecTest, ReadOnlyRejectsEveryChangeButReadsAndClones) {
    VxRef<Items> v(new Items);
    auto items = fill(*v, 3);
    VxRef<Item> outsider(new Item(7));
    v->markReadOnly();
    // Each refused change raises an error, and errors log when thrown; the capture keeps that out
    // of the test output.
    LogCapture quiet;
    const std::function<void()> changes[] = {
        [&] { v->add(outsider); },   [&] { v->insert(0, outsider); },     [&] { v->set(0, outsider); },
        [&] { v->removeAt(0); },     [&] { v->erase(v->begin()); },       [&] { v->erase(v->begin(), v->end()); },
        [&] { v->pop_back(); },      [&] { v->clear(); },                 [&] { v->reverse(); },
        [&] { v->sort(); },          [&] { v->resize(1); },               [&] { v->reserve(100); },
        [&] { v->addRange(*v); },    [&] { v->assign(*v); },              [&] { v->insertRange(1, *v); },
        [&] { v->remove(items[1]); }};
    for (size_t k = 0; k < std::size(changes); ++k) EXPECT_THROW(changes[k](), VxXReadOnly) << k;
    EXPECT_EQ(contents(*v), items);
    // reserve(100) was refused too, so the capacity is still that of the three added items.
    EXPECT_EQ(v->capacity(), 3u);
    EXPECT_FALSE(v->remove(outsider));  // removing what is not there is no change

    // A clone is not read-only and accepts changes.
    EXPECT_NO_THROW(v->cloneVec()->add(outsider));
}

TEST_F(RefVecTest, ElementsAreComparedByIdentityAndCopiesDifferInDepth) {
    VxRef<Items> a(new Items), b(new Items);
    // Two empty collections are equal; a null collection is not.
    EXPECT_TRUE(a->equals(b));
    EXPECT_FALSE(a->equals(nullptr));
    auto items = fill(*a, 3);
    VxRef<Item> twin(new Item(*items[1]));  // equal contents, another object
    size_t i = 0;
    EXPECT_FALSE(a->indexOf(twin, i));
    EXPECT_TRUE(a->indexOf(items[1], i));
    EXPECT_EQ(i, 1u);

    // A shallow copy holds the same objects, so it compares equal until one slot is replaced.
    VxRef<Items> shallow = a->shallowCopy();
    EXPECT_TRUE(*a == *shallow);
    shallow->set(1, twin);
    EXPECT_TRUE(*a != *shallow);
    // A deep clone holds new objects with the same values.
    VxRef<Items> deep = a->clone().cast<Items>();
    ASSERT_EQ(deep->size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NE(deep->get(k).get(), items[k]);
        EXPECT_EQ(deep->get(k)->value, items[k]->value);
    }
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
    // Eight threads claim the same collection at once, and exactly one may win.
    onThreads(8, [&](int) { winners += contested->takeOwnership(); });
    EXPECT_EQ(winners.load(), 1);
}

TEST_F(RefVecTest, EditingKeepsOrderAndCountsAndSortOrdersByAddress) {
    Items v;
    v.pop_back();  // empty: nothing
    auto it = fill(v, 4);
    VxRef<Item> x(new Item(10)), y(new Item(11));
    // Inserting at the size appends; after the next two calls the order is y, 0, x, y, 1, 2, 3, x.
    v.insert(4, x);
    v.insert(0, y);
    Items other;
    other.add(x);
    other.add(y);
    v.insertRange(2, other);
    EXPECT_EQ(contents(v), (Ptrs{y.get(), it[0], x.get(), y.get(), it[1], it[2], it[3], x.get()}));
    EXPECT_EQ(v.capacity(), 8u);  // exactly what was needed
    // x is held by the local reference, by other and by its two slots in v.
    EXPECT_EQ(x->refCount(), 4);
    // Only the first x goes, at index 2; the erase then drops 0 and y, giving y, 1, 2, 3, x.
    EXPECT_TRUE(v.remove(x));  // the first one only
    v.erase(v.begin() + 1, v.begin() + 3);
    EXPECT_EQ(contents(v), (Ptrs{y.get(), it[1], it[2], it[3], x.get()}));
    // The live items are 1, 2, 3, x and y.
    EXPECT_EQ(Item::live, 5);  // item 0 is gone
    // removeAt(0) drops y and pop drops the last x, leaving 1, 2, 3; reversed this is 3, 2, 1.
    v.removeAt(0);
    v.pop();
    EXPECT_EQ(x->refCount(), 2);  // x and other
    v.reverse();
    v.set(0, v[2]);  // assigning an element to itself stays safe
    EXPECT_EQ(contents(v), (Ptrs{it[1], it[2], it[1]}));
    // Overwriting slot 0 with item 1 released item 3, leaving 1, 2, x and y.
    EXPECT_EQ(Item::live, 4);  // item 3 released
    // Ranges from the collection itself.
    v.addRange(v);
    v.assign(v);
    const Ptrs twice = {it[1], it[2], it[1], it[1], it[2], it[1]};
    EXPECT_EQ(contents(v), twice);
    // Inserting the collection into itself splices a copy of its six elements at index 1.
    v.insertRange(1, v);
    Ptrs spliced = twice;
    spliced.insert(spliced.begin() + 1, twice.begin(), twice.end());
    EXPECT_EQ(contents(v), spliced);
    // Items 1 and 2 are released, so only x and y stay alive.
    v.assign(other);
    EXPECT_EQ(Item::live, 2);
    // Sorting orders by address, null first; above the insertion-sort threshold.
    auto many = fill(v, 40);
    v.add(nullptr);
    v.sort();
    many.insert(many.begin(), {nullptr, x.get(), y.get()});
    std::sort(many.begin(), many.end(), std::less<Item*>());
    EXPECT_EQ(contents(v), many);
}

TEST_F(RefVecTest, RuntimeClassIsPerInstantiationAndXmlWrapsTheElements) {
    // Each template instantiation has its own class id.
    EXPECT_NE(Items::classId(), VxRefVec<Plain>::classId());
    VxRef<Items> v(new Items);
    // The runtime name spells out the element type, anonymous namespace included.
    EXPECT_EQ(v->myRuntimeClassName(), "VxRefVec<(anonymous namespace)::Item>");

    fill(*v, 2);
    TiXmlElement layer("OgcWmsServerLayer");
    VxXmlSerializer s;
    // The collection wraps its elements in an element named after the parent tag and the property
    // name; only the wrapper gets Public.
    v->toXml(s, s.resources(), &layer, "NamedStyles", "VxRefVec", true);
    TiXmlPrinter printer;
    // Stream printing writes everything on one line without indentation, so the expected text can
    // be a single string.
    printer.SetStreamPrinting();
    layer.Accept(&printer);
    // Elements write themselves as not public.
    EXPECT_EQ(printer.Str(), "<OgcWmsServerLayer><OgcWmsServerLayer.NamedStyles><VxRefVec Public=\"true\">"
                             "<Item Value=\"0\" /><Item Value=\"1\" /></VxRefVec></OgcWmsServerLayer.NamedStyles>"
                             "</OgcWmsServerLayer>");
}
