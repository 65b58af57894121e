/*
 * Implements a growable array of VxRef<T> that is itself a reference-counted engine object, with
 * one runtime class per instantiation. Every mutator calls checkWritable, so after markReadOnly
 * any change throws; the ownership claim kept in Sharing is separate and restricts nothing. Growth
 * goes through makeRoom and reallocate, which move the references into a fresh array. Removals go
 * through eraseAt, which releases the removed references only once the array is consistent again.
 * Copies come from cloneWithMap, which clones each element, or from shallowCopy, which shares
 * them; toXml hands each element to its own toXml when T has one.
 */
#pragma once
// An ordered collection of counted references, itself a counted engine object.
// Elements are compared by identity. A collection can be marked read-only (for
// good) and claimed by a single owner.
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "vx/errors.h"
#include "vx/engineobject.h"
#include "vx/export.h"

// Change notifications are not needed by any current instance.
struct VxRefVecNotifierDummy {};

// The single-owner claim. Elements are not told about claims: the element types that
// exist so far accept any owner, and a read-only view of layers must not touch them.
template <class T>
class VxRefVecSharing {
public:
    // Atomically flips the flag from 0 to 1. A second claim fails and returns false until
    // releaseOwnership is called.
    bool takeOwnership() {
        uint8_t expected = 0;
        return owned_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
    }
    // Clears the claim only if it is set; releasing an unclaimed collection does nothing.
    void releaseOwnership() {
        uint8_t expected = 1;
        owned_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    bool isOwned() const { return owned_.load(std::memory_order_acquire) == 1; }
    void takeOwnershipArgument(int value) { ownershipArgument_ = value; }
    int ownershipArgument() const { return ownershipArgument_; }

private:
    // Only stored here and handed back by ownershipArgument.
    int ownershipArgument_ = 0;
    std::atomic<uint8_t> owned_{0};
};

namespace vxrefvec_detail {
// The specialization below is chosen only when a const T has a toXml callable with the six
// arguments the collection's own toXml passes on. This lets writeElement skip, at compile time,
// element types that have none.
template <class T, class = void>
struct HasToXml : std::false_type {};
template <class T>
struct HasToXml<T, std::void_t<decltype(std::declval<const T&>().toXml(
                       std::declval<VxXmlSerializer&>(), static_cast<TiXmlElement*>(nullptr),
                       static_cast<TiXmlElement*>(nullptr), static_cast<const char*>(nullptr),
                       static_cast<const char*>(nullptr), false))>> : std::true_type {};

template <class T>
std::string typeName() {
    int status = 0;
    // Demangles with the C++ ABI helper and falls back to the raw mangled name when that fails.
    // The buffer is freed either way, and freeing a null pointer does nothing.
    char* d = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && d) ? d : typeid(T).name();
    std::free(d);
    return name;
}
}  // namespace vxrefvec_detail

// Code goes into the runtime class. Notifier and Sharing are held by value, and only Sharing's
// claim methods are forwarded.
template <class T, int Code = 11, class Notifier = VxRefVecNotifierDummy,
          class Sharing = VxRefVecSharing<T>>
class VX_EXPORT VxRefVec : public VxEngineObject {
public:
    using value_type = VxRef<T>;
    using iterator = VxRef<T>*;
    using const_iterator = const VxRef<T>*;
    using size_type = size_t;

    VxRefVec() = default;
    // Starts with n null references, so size and capacity are both n.
    explicit VxRefVec(size_t n) {
        if (n) {
            allocate(n);
            size_ = n;
        }
    }
    // Copying is disabled; use shallowCopy or cloneVec to get a new collection.
    VxRefVec(const VxRefVec&) = delete;
    VxRefVec& operator=(const VxRefVec&) = delete;
    ~VxRefVec() override = default;

    // Identity: one runtime class per instantiation.
    static const VxRuntimeClass* runtimeClass() {
        // Both are function-local statics, so the name string lives as long as the runtime class
        // that keeps its c_str pointer. For example, T = VxFeature gives "VxRefVec<VxFeature>"
        // when demangling succeeds.
        static const std::string name = "VxRefVec<" + vxrefvec_detail::typeName<T>() + ">";
        static const VxRuntimeClass rc{name.c_str(), VxEngineObject::runtimeClass(), Code};
        return &rc;
    }
    static int classId() {
        static const int id = VxEngineObject::initClassId(runtimeClass());
        return id;
    }
    int myClassId_() const override { return classId(); }
    const VxRuntimeClass* myRuntimeClass_() const override { return runtimeClass(); }

    // Reading
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    // This accessor, operator[], front and back do no bounds checks; i must be below size() and
    // the collection must not be empty.
    VxRef<T>& get(size_t i) { return data_[i]; }
    const VxRef<T>& get(size_t i) const { return data_[i]; }
    VxRef<T>& operator[](size_t i) { return data_[i]; }
    const VxRef<T>& operator[](size_t i) const { return data_[i]; }
    VxRef<T>& front() { return data_[0]; }
    const VxRef<T>& front() const { return data_[0]; }
    VxRef<T>& back() { return data_[size_ - 1]; }
    const VxRef<T>& back() const { return data_[size_ - 1]; }
    iterator begin() { return data_.get(); }
    iterator end() { return data_.get() + size_; }
    const_iterator begin() const { return data_.get(); }
    const_iterator end() const { return data_.get() + size_; }

    // Compares by pointer identity, not by value. On a miss, index is left equal to size().
    bool indexOf(const T* e, size_t& index) const {
        for (index = 0; index < size_; ++index)
            if (data_[index].get() == e) return true;
        return false;
    }
    bool indexOf(const VxRef<T>& e, size_t& index) const { return indexOf(e.get(), index); }
    bool contains(const T* e) const {
        size_t i;
        return indexOf(e, i);
    }
    bool contains(const VxRef<T>& e) const { return contains(e.get()); }

    // True only when both hold the same objects in the same order; a null other is never equal.
    bool equals(const VxRefVec* other) const {
        if (!other) return false;
        if (other->size_ != size_) return false;
        for (size_t i = 0; i < size_; ++i)
            if (data_[i].get() != other->data_[i].get()) return false;
        return true;
    }
    bool equals(const VxRef<VxRefVec>& other) const { return equals(other.get()); }
    bool operator==(const VxRefVec& other) const { return equals(&other); }
    bool operator!=(const VxRefVec& other) const { return !equals(&other); }

    // Changing
    void add(const VxRef<T>& e) { push_back(e); }
    void push_back(const VxRef<T>& e) {
        checkWritable();
        // Capacity grows by half its size. Capacities run 0, 1, 2, 3, 4, 6, 9, because grown falls
        // back to size + 1 when the half rounds down to nothing.
        if (size_ == capacity_) {
            size_t grown = capacity_ + capacity_ / 2;
            if (grown <= capacity_) grown = size_ + 1;
            VxRef<T> keep(e);  // e may live in this array
            // Reallocation moves every element, so a reference into the old array would read null
            // afterwards; keep already holds its own count.
            reallocate(grown);
            data_[size_++] = std::move(keep);
            return;
        }
        // With room left, the slot at size_ already holds null, so plain assignment appends.
        data_[size_++] = e;
    }
    void addRange(const VxRefVec& other) {
        checkWritable();
        const size_t n = other.size_;
        // Grows to exactly the needed size, with none of the slack push_back adds.
        makeRoom(size_ + n);
        // Reading through other after the reallocation also covers adding to itself.
        for (size_t i = 0; i < n; ++i) data_[size_ + i] = other.data_[i];
        size_ += n;
    }
    void assign(const VxRefVec& other) {
        checkWritable();
        // Self-assignment returns early; otherwise clear would empty the source before addRange
        // read it.
        if (&other == this) return;
        clear();
        addRange(other);
    }
    void insert(size_t i, const VxRef<T>& e) {
        checkWritable();
        // e is copied first because the shift below may move or overwrite the slot it refers to. i
        // must not exceed size().
        VxRef<T> keep(e);
        makeRoom(size_ + 1);
        // Shifts from the end backwards so that each slot is moved before it is overwritten.
        for (size_t k = size_; k > i; --k) data_[k] = std::move(data_[k - 1]);
        data_[i] = std::move(keep);
        ++size_;
    }
    void insertRange(size_t i, const VxRefVec& other) {
        checkWritable();
        // Copying other first keeps inserting a collection into itself correct, since the shift
        // rearranges the source array.
        std::vector<VxRef<T>> items(other.begin(), other.end());
        const size_t n = items.size();
        if (!n) return;
        makeRoom(size_ + n);
        for (size_t k = size_; k > i; --k) data_[k - 1 + n] = std::move(data_[k - 1]);
        for (size_t k = 0; k < n; ++k) data_[i + k] = std::move(items[k]);
        size_ += n;
    }
    void set(size_t i, const VxRef<T>& e) {
        checkWritable();
        data_[i] = e;
    }
    // The lookup runs before checkWritable, so removing an absent element from a read-only
    // collection returns false instead of throwing.
    bool remove(const T* e) {
        size_t i;
        if (!indexOf(e, i)) return false;
        checkWritable();
        eraseAt(i, i + 1);
        return true;
    }
    bool remove(const VxRef<T>& e) { return remove(e.get()); }
    void removeAt(size_t i) {
        checkWritable();
        eraseAt(i, i + 1);
    }
    iterator erase(iterator pos) {
        checkWritable();
        size_t i = static_cast<size_t>(pos - begin());
        eraseAt(i, i + 1);
        // Returns the position of the element that followed the erased one, recomputed from its
        // index.
        return begin() + i;
    }
    iterator erase(iterator first, iterator last) {
        checkWritable();
        size_t i = static_cast<size_t>(first - begin());
        eraseAt(i, static_cast<size_t>(last - begin()));
        return begin() + i;
    }
    void pop_back() {
        checkWritable();
        // Popping an empty collection does nothing, but still throws when the collection is
        // read-only.
        if (size_) eraseAt(size_ - 1, size_);
    }
    void pop() { pop_back(); }
    void clear() {
        checkWritable();
        eraseAt(0, size_);
    }
    void reverse() {
        checkWritable();
        std::reverse(begin(), end());
    }
    void sort() {
        checkWritable();
        // Orders by element address using std::less, which gives a total order even for unrelated
        // pointers.
        std::sort(begin(), end(), [](const VxRef<T>& a, const VxRef<T>& b) {
            return std::less<const T*>()(a.get(), b.get());
        });
    }
    void resize(size_t n) {
        checkWritable();
        if (n < size_) {
            eraseAt(n, size_);
        } else if (n > size_) {
            makeRoom(capacity_ + n);
            size_ = n;  // slots past the old size already hold null references
        }
    }
    void reserve(size_t n) {
        checkWritable();
        makeRoom(n);
    }

    // Copies are writable and unowned.
    VxRef<VxEngineObject> cloneWithMap(VxOperatorMap* map) const override {
        // Elements are cloned one by one, and null slots stay null.
        VxRef<VxRefVec> copy(new VxRefVec(size_));
        for (size_t i = 0; i < size_; ++i) {
            if (!data_[i]) continue;
            copy->data_[i] = cloneElement(*data_[i], map);
        }
        // Records the original-to-copy pair in the map after all elements are cloned.
        if (map) map->put(this, copy.get());
        return copy;
    }
    // Clones without a map, so each element goes through its own clone.
    VxRef<VxRefVec> cloneVec() const { return cloneWithMap(nullptr).template cast<VxRefVec>(); }
    // The copy shares the same element objects; only the array is new.
    VxRef<VxRefVec> shallowCopy() const {
        VxRef<VxRefVec> copy(new VxRefVec(size_));
        for (size_t i = 0; i < size_; ++i) copy->data_[i] = data_[i];
        return copy;
    }

    // Read-only mark; it cannot be cleared.
    void markReadOnly() { readOnly_ = 1; }
    bool isReadOnly() const { return readOnly_ == 1; }

    // Ownership claim; it does not restrict any operation.
    bool takeOwnership() { return sharing_.takeOwnership(); }
    void releaseOwnership() { sharing_.releaseOwnership(); }
    bool isOwned() const { return sharing_.isOwned(); }
    void takeOwnershipArgument(int value) { sharing_.takeOwnershipArgument(value); }
    int ownershipArgument() const { return sharing_.ownershipArgument(); }

    // Scales with capacity, and an empty collection still reports a fixed non-zero amount.
    unsigned memoryPressure() const {
        return capacity_ ? static_cast<unsigned>(44 * capacity_) : 44u * 20u;
    }
    Notifier& notifier() { return notifier_; }

    // Writes an element named className holding every element, wrapped in the property
    // element "<parent>.<property>"; without a parent the elements write themselves.
    void toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent, const char* property,
               const char* className, bool isPublic) const override {
        // Without a parent, every element writes itself as public with no wrapper, and className
        // and property are ignored.
        if (!parent) {
            for (size_t i = 0; i < size_; ++i) writeElement(s, data_[i], resources, nullptr, true);
            return;
        }
        // With parent "Layer" and property "Items", the tree becomes Layer > Layer.Items >
        // className, and the elements are written non-public under the class element. LinkEndChild
        // passes ownership of each new element to its parent.
        auto* cls = new TiXmlElement(className ? className : "VxRefVec");
        if (isPublic) cls->SetAttribute("Public", "true");
        auto* prop = new TiXmlElement(parent->ValueStr() + "." + (property ? property : ""));
        prop->LinkEndChild(cls);
        parent->LinkEndChild(prop);
        for (size_t i = 0; i < size_; ++i) writeElement(s, data_[i], resources, cls, false);
    }

private:
    // Runs at the start of every mutator (in remove, after the lookup), so a read-only collection
    // throws VxXReadOnly before anything changes.
    void checkWritable() const {
        if (readOnly_ == 1) VX_THROW(VxXReadOnly, "Collection");
    }
    static void writeElement(VxXmlSerializer& s, const VxRef<T>& e, TiXmlElement* resources,
                             TiXmlElement* parent, bool isPublic) {
        // Element types without a matching toXml are written as nothing, and null references are
        // skipped.
        if constexpr (vxrefvec_detail::HasToXml<T>::value) {
            if (e) e->toXml(s, resources, parent, nullptr, nullptr, isPublic);
        } else {
            (void)s, (void)e, (void)resources, (void)parent, (void)isPublic;
        }
    }
    // With a map and a T derived from VxEngineObject, the element's cloneWithMap is used;
    // otherwise its clone is used. A clone that is not a T comes back as null.
    static VxRef<T> cloneElement(const T& e, VxOperatorMap* map) {
        if constexpr (std::is_base_of<VxEngineObject, T>::value) {
            if (map) return VxRef<T>(dynamic_cast<T*>(e.cloneWithMap(map).get()));
        } else {
            (void)map;
        }
        auto c = e.clone();
        return VxRef<T>(dynamic_cast<T*>(c.get()));
    }
    void allocate(size_t n) {
        // new[] of VxRef fills every slot with a null reference, which push_back and resize rely
        // on.
        data_.reset(new VxRef<T>[n]);
        capacity_ = n;
    }
    // Moves the elements into an array of n slots; moves leave the counts alone.
    void reallocate(size_t n) {
        std::unique_ptr<VxRef<T>[]> fresh(new VxRef<T>[n]);
        // Moves leave the old slots null, so no count changes and freeing the old array releases
        // nothing.
        for (size_t i = 0; i < size_; ++i) fresh[i] = std::move(data_[i]);
        data_ = std::move(fresh);
        capacity_ = n;
    }
    void makeRoom(size_t n) {
        if (capacity_ < n) reallocate(n);
    }
    // Releases [first, last) and closes the gap; freed slots are left null.
    void eraseAt(size_t first, size_t last) {
        // An empty or inverted range changes nothing.
        if (first >= last) return;
        // Take the doomed references out first: releasing one may run a destructor
        // that looks at this collection.
        std::vector<VxRef<T>> doomed;
        doomed.reserve(last - first);
        for (size_t k = first; k < last; ++k) doomed.push_back(std::move(data_[k]));
        size_t n = last - first;
        // The tail slots that are moved from end up null, which keeps every slot past size_ null.
        for (size_t k = last; k < size_; ++k) data_[k - n] = std::move(data_[k]);
        // doomed is destroyed on return, after size_ is updated, so any destructors it triggers
        // see a consistent collection.
        size_ -= n;
    }

    std::unique_ptr<VxRef<T>[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    Notifier notifier_;
    // A single-byte flag that becomes 1 once markReadOnly has been called.
    uint8_t readOnly_ = 0;
    Sharing sharing_;
};
