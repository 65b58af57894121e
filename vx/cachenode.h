#pragma once
// A node of the engine's object cache: objects (tiles) kept under keys of two unsigned
// 64-bit halves (a plain number is the second half alone),
// with the generation of the update that last used them. All nodes share one process-wide
// byte budget; past it the least recently used leaves of any node are evicted, so panning
// a long way does not grow memory without bound.
//
// The leaves live in one registry guarded by its own mutex, taken last and never held
// while calling out, so nodes may be used from several threads at once and no lock order
// with the owners' locks arises.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vx/export.h"
#include "vx/refcnt.h"

// A leaf's key: space names what the leaves have in common (for tiles: layer, style, set,
// matrix and format), id the leaf within it (row and column), so neither half is squeezed.
struct VX_EXPORT VxCacheKey {
    uint64_t space = 0, id = 0;
    VxCacheKey() = default;
    VxCacheKey(uint64_t key) : id(key) {}  // NOLINT: a plain number is a key of space 0
    VxCacheKey(uint64_t s, uint64_t i) : space(s), id(i) {}
    bool operator<(const VxCacheKey& o) const { return space != o.space ? space < o.space : id < o.id; }
    bool operator==(const VxCacheKey& o) const { return space == o.space && id == o.id; }
};

class VX_EXPORT VxAbstractCacheNode {
public:
    // Default budget: 256 MiB of leaves across the process.
    static constexpr size_t kDefaultBudget = size_t(256) << 20;

    // lock: the owner's, taken for the node's own state (its generation).
    explicit VxAbstractCacheNode(std::recursive_mutex& lock);
    virtual ~VxAbstractCacheNode();
    VxAbstractCacheNode(const VxAbstractCacheNode&) = delete;
    VxAbstractCacheNode& operator=(const VxAbstractCacheNode&) = delete;

    // The object that owns the node.
    virtual VxRefCnt* asRefCnt() = 0;
    // Whether the engine may drop the node as a whole.
    virtual bool gcEvictable() const { return true; }

    // The leaf under key, or null; a hit counts as a use.
    VxRef<VxRefCnt> gcGet(const VxCacheKey& key);
    // Stores (or replaces) a leaf of the given size in bytes, then keeps the budget.
    void gcAdd(const VxCacheKey& key, const VxRef<VxRefCnt>& leaf, size_t bytes);
    void gcRemove(const VxCacheKey& key);
    // Whether a leaf is under key; not a use.
    bool gcContains(const VxCacheKey& key) const;
    // Drops every leaf of this node.
    void gcClear();
    bool gcEmpty() const;
    // Leaves of this node and their bytes.
    size_t gcCount() const;
    size_t gcSize() const;

    // The generation of the update in progress; leaves used now are tagged with it.
    void gcGeneration(uint32_t generation);
    uint32_t gcGeneration() const;

    // Process-wide budget in bytes (0 = unbounded) and what the leaves hold now.
    static void setBudget(size_t bytes);
    static size_t budget();
    static size_t bytesInUse();

private:
    std::recursive_mutex& lock_;
    uint32_t generation_ = 0;
};
