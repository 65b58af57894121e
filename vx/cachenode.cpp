/*
 * Keeps every cache node's leaves in one process-wide registry, keyed by node pointer and leaf
 * key, with a single list that orders all leaves from least to most recently used. Node methods
 * forward to the registry with this as the node. A hit moves the leaf to the list's end, while
 * adding a leaf or lowering the budget evicts from the front until the byte total fits. Objects
 * taken out under the registry mutex are gathered and released only after it is unlocked. A node's
 * generation is read under the owner's lock before the registry is entered, so the two locks are
 * never held together.
 */
#include "vx/cachenode.h"

#include <list>
#include <map>
#include <utility>
#include <vector>

namespace {

// One cached object with its size in bytes, the generation of the update that last stored or
// fetched it, and its place in the registry's use list, so it can be moved or erased there without
// a search.
struct Leaf {
    VxRef<VxRefCnt> object;
    size_t bytes = 0;
    uint32_t generation = 0;
    std::list<std::pair<const VxAbstractCacheNode*, VxCacheKey>>::iterator use;  // place in the LRU order
};

// Every node's leaves, and one order of use across them (least recent first).
class Registry {
public:
    static Registry& instance() {
        // Never destroyed: nodes held by static objects may still clear themselves at exit.
        static Registry* r = new Registry;
        return *r;
    }

    bool contains(const VxAbstractCacheNode* node, const VxCacheKey& key) {
        std::lock_guard<std::mutex> g(m_);
        return leaves_.count({node, key}) != 0;
    }
    VxRef<VxRefCnt> get(const VxAbstractCacheNode* node, const VxCacheKey& key, uint32_t generation) {
        std::lock_guard<std::mutex> g(m_);
        auto it = leaves_.find({node, key});
        if (it == leaves_.end()) return nullptr;
        it->second.generation = generation;
        // splice relinks the list entry without invalidating the iterator kept in the leaf, and
        // makes this leaf the most recently used.
        order_.splice(order_.end(), order_, it->second.use);
        return it->second.object;
    }

    void add(const VxAbstractCacheNode* node, const VxCacheKey& key, const VxRef<VxRefCnt>& object, size_t bytes,
             uint32_t generation) {
        std::vector<VxRef<VxRefCnt>> dropped;  // released after the mutex, as their destructors may run far
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = leaves_.find({node, key});
            if (it != leaves_.end()) {
                // Replacing a key first erases the old leaf, so its bytes leave used_ and its list
                // entry goes before the new one is appended.
                dropped.push_back(it->second.object);
                eraseLocked(it);
            }
            Leaf& leaf = leaves_[{node, key}];
            leaf.object = object;
            leaf.bytes = bytes;
            leaf.generation = generation;
            leaf.use = order_.insert(order_.end(), {node, key});
            used_ += bytes;
            // Evict the least recently used, but never the leaf just added.
            while (budget_ > 0 && used_ > budget_ && order_.size() > 1) {
                // Example: budget 100, 90 in use, adding 30 gives 120, so front leaves go until at
                // most 100 remain. A leaf larger than the whole budget stays, alone.
                auto victim = leaves_.find(order_.front());
                dropped.push_back(victim->second.object);
                eraseLocked(victim);
            }
        }
    }

    void remove(const VxAbstractCacheNode* node, const VxCacheKey& key) {
        // Declared before the lock guard, so the object is released after the mutex unlocks; clear
        // and setBudget do the same.
        VxRef<VxRefCnt> dropped;
        std::lock_guard<std::mutex> g(m_);
        auto it = leaves_.find({node, key});
        if (it == leaves_.end()) return;
        dropped = it->second.object;
        eraseLocked(it);
    }

    void clear(const VxAbstractCacheNode* node) {
        std::vector<VxRef<VxRefCnt>> dropped;
        std::lock_guard<std::mutex> g(m_);
        // VxCacheKey() is space 0, id 0, the smallest key, and the map orders by node first, so
        // this finds the node's first leaf and its leaves follow one another.
        auto it = leaves_.lower_bound({node, VxCacheKey()});
        while (it != leaves_.end() && it->first.first == node) {
            dropped.push_back(it->second.object);
            it = eraseLocked(it);
        }
    }

    std::pair<size_t, size_t> countAndBytes(const VxAbstractCacheNode* node) const {
        std::lock_guard<std::mutex> g(m_);
        size_t count = 0, bytes = 0;
        for (auto it = leaves_.lower_bound({node, VxCacheKey()}); it != leaves_.end() && it->first.first == node; ++it) {
            ++count;
            bytes += it->second.bytes;
        }
        return {count, bytes};
    }

    void setBudget(size_t bytes) {
        std::vector<VxRef<VxRefCnt>> dropped;
        std::lock_guard<std::mutex> g(m_);
        budget_ = bytes;
        // Unlike add, a lowered budget may evict every leaf, including those of the calling node.
        while (budget_ > 0 && used_ > budget_ && !order_.empty()) {
            auto victim = leaves_.find(order_.front());
            dropped.push_back(victim->second.object);
            eraseLocked(victim);
        }
    }
    size_t budget() const {
        std::lock_guard<std::mutex> g(m_);
        return budget_;
    }
    size_t used() const {
        std::lock_guard<std::mutex> g(m_);
        return used_;
    }

private:
    using Key = std::pair<const VxAbstractCacheNode*, VxCacheKey>;
    using Leaves = std::map<Key, Leaf>;

    // Every removal passes through here so that used_, order_ and leaves_ agree. It returns the
    // next map position for loops that erase as they go.
    Leaves::iterator eraseLocked(Leaves::iterator it) {
        used_ -= it->second.bytes;
        order_.erase(it->second.use);
        return leaves_.erase(it);
    }

    mutable std::mutex m_;
    Leaves leaves_;
    std::list<Key> order_;
    size_t used_ = 0;
    size_t budget_ = VxAbstractCacheNode::kDefaultBudget;
};

}  // namespace

VxAbstractCacheNode::VxAbstractCacheNode(std::recursive_mutex& lock) : lock_(lock) {}

// Drops this node's leaves so the registry holds no entries under a pointer that may later be
// reused.
VxAbstractCacheNode::~VxAbstractCacheNode() { Registry::instance().clear(this); }

VxRef<VxRefCnt> VxAbstractCacheNode::gcGet(const VxCacheKey& key) {
    return Registry::instance().get(this, key, gcGeneration());
}

void VxAbstractCacheNode::gcAdd(const VxCacheKey& key, const VxRef<VxRefCnt>& leaf, size_t bytes) {
    Registry::instance().add(this, key, leaf, bytes, gcGeneration());
}

void VxAbstractCacheNode::gcRemove(const VxCacheKey& key) { Registry::instance().remove(this, key); }
bool VxAbstractCacheNode::gcContains(const VxCacheKey& key) const { return Registry::instance().contains(this, key); }
void VxAbstractCacheNode::gcClear() { Registry::instance().clear(this); }
bool VxAbstractCacheNode::gcEmpty() const { return gcCount() == 0; }
size_t VxAbstractCacheNode::gcCount() const { return Registry::instance().countAndBytes(this).first; }
size_t VxAbstractCacheNode::gcSize() const { return Registry::instance().countAndBytes(this).second; }

void VxAbstractCacheNode::gcGeneration(uint32_t generation) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    generation_ = generation;
}

uint32_t VxAbstractCacheNode::gcGeneration() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return generation_;
}

void VxAbstractCacheNode::setBudget(size_t bytes) { Registry::instance().setBudget(bytes); }
size_t VxAbstractCacheNode::budget() { return Registry::instance().budget(); }
size_t VxAbstractCacheNode::bytesInUse() { return Registry::instance().used(); }
