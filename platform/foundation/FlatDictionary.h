#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/foundation/BlockPool.h"

namespace clipora::platform {

// Tag of the constructor that adopts entries already in ascending key order.
struct SortedUniqueTag {
    explicit SortedUniqueTag() = default;
};
inline constexpr SortedUniqueTag kSortedUnique{};

// A dictionary of string keys kept in ascending key order, with the interface
// of std::map that the platform's values use, laid out for documents that are
// built whole and then read: parsed replies, copies.
//
// Two levels. The flat level is one block, allocated at its exact size, of
// entries in ascending key order, searched by bisection and walked in address
// order; a parser or a copy fills it in one go. Entries inserted later go to
// the second level, a std::map whose nodes come from the block pools, so that
// a dictionary built key by key in any order costs O(log n) an insert and no
// entry ever moves. A key is in one level at most; iteration merges the two.
//
// What callers may rely on, as with std::map:
// - an entry never moves once inserted: references and pointers to it stay
//   valid until it is erased or the dictionary is cleared or destroyed,
//   whatever else is inserted or erased;
// - iterators stay valid across inserts and across erasing other entries;
//   an entry inserted while iterating may or may not be visited.
// Erasing an entry of the flat level leaves its key in place as a tombstone
// (its value is released at once); inserting that key again revives the slot.
// Only a new dictionary (a copy, a range) compacts, where no reference to the
// old entries can exist.
template <class T, class Compare = std::less<>>
class FlatDictionary {
public:
    using key_type = std::string;
    using mapped_type = T;
    using value_type = std::pair<const std::string, T>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using key_compare = Compare;
    using reference = value_type&;
    using const_reference = const value_type&;

private:
    using Tree = std::map<std::string, T, Compare, PoolAllocator<value_type>>;

    // Header of the flat block: `count` entries follow, then one byte per
    // entry, non-zero for a tombstone.
    struct alignas(16) Flat {
        std::size_t count;
        std::size_t erased;
    };

public:
    template <bool kConst>
    class Iterator {
        using Owner = std::conditional_t<kConst, const FlatDictionary, FlatDictionary>;
        using TreeIterator = std::conditional_t<kConst, typename Tree::const_iterator, typename Tree::iterator>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FlatDictionary::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<kConst, const value_type&, value_type&>;
        using pointer = std::conditional_t<kConst, const value_type*, value_type*>;

        Iterator() = default;
        template <bool kOther, std::enable_if_t<kConst && !kOther, int> = 0>
        Iterator(const Iterator<kOther>& other)
            : owner_(other.owner_), index_(other.index_), tree_(other.tree_), inFlat_(other.inFlat_) {}

        reference operator*() const { return inFlat_ ? owner_->entries()[index_] : *tree_; }
        pointer operator->() const { return &**this; }
        Iterator& operator++() {
            if (inFlat_) {
                ++index_;
                owner_->skipErased(index_);
            } else {
                ++tree_;
            }
            settle();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.inFlat_ == b.inFlat_ && (a.inFlat_ ? a.index_ == b.index_ : a.tree_ == b.tree_);
        }

    private:
        friend class FlatDictionary;
        template <bool>
        friend class Iterator;

        // `index` is a live entry of the flat level or its end; `tree` the
        // first entry of the tree after the flat level's previous entry.
        Iterator(Owner* owner, std::size_t index, TreeIterator tree) : owner_(owner), index_(index), tree_(tree) {
            settle();
        }
        // Which level holds the next entry in key order.
        void settle() {
            if (index_ == owner_->flatCount()) {
                inFlat_ = false;
            } else {
                inFlat_ = tree_ == owner_->tree_.end() || owner_->compare_(owner_->entries()[index_].first, tree_->first);
            }
        }

        Owner* owner_ = nullptr;
        std::size_t index_ = 0;
        TreeIterator tree_{};
        bool inFlat_ = false;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    FlatDictionary() = default;
    FlatDictionary(std::initializer_list<value_type> items) : FlatDictionary(items.begin(), items.end()) {}
    // The first of equal keys is kept, as std::map's range constructor does.
    template <class InputIterator>
    FlatDictionary(InputIterator first, InputIterator last) {
        for (; first != last; ++first) tree_.insert(*first);
        size_ = tree_.size();
        flattenTree();
    }
    // Adopts `count` entries in strictly ascending key order: entryAt(i)
    // answers the i-th as a pair whose key and value are moved from.
    template <class EntryAt>
    FlatDictionary(SortedUniqueTag, std::size_t count, EntryAt&& entryAt) {
        buildFlat(count, [&](void* where, std::size_t i) {
            auto& entry = entryAt(i);
            ::new (where) value_type(std::move(entry.first), std::move(entry.second));
        });
        size_ = count;
    }
    FlatDictionary(const FlatDictionary& other) {
        auto from = other.begin();
        buildFlat(other.size_, [&](void* where, std::size_t) {
            ::new (where) value_type(*from);
            ++from;
        });
        size_ = other.size_;
    }
    FlatDictionary(FlatDictionary&& other) noexcept
        : flat_(std::exchange(other.flat_, nullptr)), size_(std::exchange(other.size_, 0)), tree_(std::move(other.tree_)) {
        other.tree_.clear();
    }
    FlatDictionary& operator=(const FlatDictionary& other) {
        if (this != &other) FlatDictionary(other).swap(*this);
        return *this;
    }
    FlatDictionary& operator=(FlatDictionary&& other) noexcept {
        if (this != &other) FlatDictionary(std::move(other)).swap(*this);
        return *this;
    }
    FlatDictionary& operator=(std::initializer_list<value_type> items) {
        FlatDictionary(items).swap(*this);
        return *this;
    }
    ~FlatDictionary() { releaseFlat(); }

    void swap(FlatDictionary& other) noexcept {
        std::swap(flat_, other.flat_);
        std::swap(size_, other.size_);
        tree_.swap(other.tree_);
    }
    friend void swap(FlatDictionary& a, FlatDictionary& b) noexcept { a.swap(b); }

    iterator begin() { return iterator(this, firstLive(), tree_.begin()); }
    iterator end() { return iterator(this, flatCount(), tree_.end()); }
    const_iterator begin() const { return const_iterator(this, firstLive(), tree_.begin()); }
    const_iterator end() const { return const_iterator(this, flatCount(), tree_.end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() noexcept {
        releaseFlat();
        tree_.clear();
        size_ = 0;
    }
    key_compare key_comp() const { return compare_; }

    iterator find(std::string_view key) { return findIn(*this, key); }
    const_iterator find(std::string_view key) const { return findIn(*this, key); }
    size_type count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
    bool contains(std::string_view key) const { return find(key) != end(); }
    T& at(std::string_view key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("dictionary has no such key");
        return it->second;
    }
    const T& at(std::string_view key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("dictionary has no such key");
        return it->second;
    }

    template <class K>
        requires std::is_convertible_v<const K&, std::string_view>
    T& operator[](K&& key) {
        return tryEmplace(std::forward<K>(key)).first->second;
    }

    template <class K, class... Args>
        requires std::is_convertible_v<const K&, std::string_view>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        return tryEmplace(std::forward<K>(key), std::forward<Args>(args)...);
    }
    template <class K, class M>
        requires std::is_convertible_v<const K&, std::string_view>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        auto it = find(key);
        if (it != end()) {
            it->second = std::forward<M>(value);
            return {it, false};
        }
        return tryEmplace(std::forward<K>(key), std::forward<M>(value));
    }
    template <class K, class V>
        requires std::is_convertible_v<const K&, std::string_view>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        return tryEmplace(std::forward<K>(key), std::forward<V>(value));
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        value_type entry(std::forward<Args>(args)...);
        return tryEmplace(entry.first, std::move(entry.second));
    }
    std::pair<iterator, bool> insert(const value_type& entry) { return tryEmplace(entry.first, entry.second); }
    std::pair<iterator, bool> insert(value_type&& entry) { return tryEmplace(entry.first, std::move(entry.second)); }
    template <class P>
        requires std::is_constructible_v<value_type, P&&>
    std::pair<iterator, bool> insert(P&& entry) {
        return emplace(std::forward<P>(entry));
    }
    template <class InputIterator>
    void insert(InputIterator first, InputIterator last) {
        for (; first != last; ++first) insert(*first);
    }
    void insert(std::initializer_list<value_type> items) { insert(items.begin(), items.end()); }

    // Answers the entry after the erased one.
    iterator erase(const_iterator position) {
        // A mutable tree iterator from the constant one, erasing nothing.
        auto tree = tree_.erase(position.tree_, position.tree_);
        std::size_t index = position.index_;
        if (position.inFlat_) {
            eraseFlat(index);
            ++index;
            skipErased(index);
        } else {
            tree = tree_.erase(tree);
            --size_;
        }
        return iterator(this, index, tree);
    }
    iterator erase(iterator position) { return erase(const_iterator(position)); }
    size_type erase(std::string_view key) {
        const std::size_t index = flatLowerBound(key);
        if (flatHolds(index, key)) {
            if (isErased(index)) return 0;
            eraseFlat(index);
            return 1;
        }
        if (tree_.empty()) return 0;
        auto it = tree_.find(key);
        if (it == tree_.end()) return 0;
        tree_.erase(it);
        --size_;
        return 1;
    }

    friend bool operator==(const FlatDictionary& a, const FlatDictionary& b) {
        if (a.size_ != b.size_) return false;
        auto x = a.begin();
        for (auto y = b.begin(); y != b.end(); ++x, ++y) {
            if (x->first != y->first || !(x->second == y->second)) return false;
        }
        return true;
    }

    // How many entries live in the flat level (tombstones included) and in
    // the tree: the layout, for tests and measurements.
    std::size_t flatEntries() const { return flatCount(); }
    std::size_t treeEntries() const { return tree_.size(); }

private:
    value_type* entries() const {
        return std::launder(reinterpret_cast<value_type*>(reinterpret_cast<char*>(flat_) + sizeof(Flat)));
    }
    unsigned char* tombstones() const { return reinterpret_cast<unsigned char*>(entries() + flat_->count); }
    std::size_t flatCount() const { return flat_ ? flat_->count : 0; }
    bool isErased(std::size_t index) const { return flat_->erased != 0 && tombstones()[index] != 0; }
    void skipErased(std::size_t& index) const {
        if (flat_ && flat_->erased != 0) {
            while (index < flat_->count && tombstones()[index] != 0) ++index;
        }
    }
    std::size_t firstLive() const {
        std::size_t index = 0;
        skipErased(index);
        return index;
    }
    // The first entry of the flat level whose key is not below `key`.
    std::size_t flatLowerBound(std::string_view key) const {
        std::size_t low = 0;
        std::size_t length = flatCount();
        if (length == 0) return 0;
        const value_type* base = entries();
        while (length > 0) {
            const std::size_t half = length / 2;
            if (compare_(base[low + half].first, key)) {
                low += half + 1;
                length -= half + 1;
            } else {
                length = half;
            }
        }
        return low;
    }
    bool flatHolds(std::size_t index, std::string_view key) const {
        return index < flatCount() && !compare_(key, entries()[index].first);
    }

    template <class Self>
    static auto findIn(Self& self, std::string_view key) -> decltype(self.end()) {
        using It = decltype(self.end());
        const std::size_t index = self.flatLowerBound(key);
        if (self.flatHolds(index, key)) {
            if (self.isErased(index)) return self.end();
            return It(&self, index, self.tree_.empty() ? self.tree_.end() : self.tree_.lower_bound(key));
        }
        if (self.tree_.empty()) return self.end();
        auto tree = self.tree_.find(key);
        if (tree == self.tree_.end()) return self.end();
        std::size_t next = index;
        self.skipErased(next);
        return It(&self, next, tree);
    }

    template <class K, class... Args>
    std::pair<iterator, bool> tryEmplace(K&& key, Args&&... args) {
        const std::string_view view(key);
        const std::size_t index = flatLowerBound(view);
        if (flatHolds(index, view)) {
            const bool revived = isErased(index);
            if (revived) {
                // No reference to an erased entry can exist: its slot is reused.
                entries()[index].second = T(std::forward<Args>(args)...);
                tombstones()[index] = 0;
                --flat_->erased;
                ++size_;
            }
            return {iterator(this, index, tree_.empty() ? tree_.end() : tree_.lower_bound(view)), revived};
        }
        auto [tree, inserted] = tree_.try_emplace(std::string(std::forward<K>(key)), std::forward<Args>(args)...);
        if (inserted) ++size_;
        std::size_t next = index;
        skipErased(next);
        return {iterator(this, next, tree), inserted};
    }

    void eraseFlat(std::size_t index) {
        entries()[index].second = T();
        tombstones()[index] = 1;
        ++flat_->erased;
        --size_;
    }

    // Makes the flat level (which must be empty) of `count` entries,
    // make(where, i) constructing the i-th in ascending key order.
    template <class Make>
    void buildFlat(std::size_t count, Make&& make) {
        if (count == 0) return;
        static_assert(alignof(Flat) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && alignof(value_type) <= alignof(Flat));
        // Entries are moved into the flat level without a way back.
        static_assert(std::is_nothrow_move_constructible_v<T>);
        const std::size_t bytes = sizeof(Flat) + count * (sizeof(value_type) + 1);
        void* raw = ::operator new(bytes);
        Flat* flat = ::new (raw) Flat{count, 0};
        char* slots = static_cast<char*>(raw) + sizeof(Flat);
        std::size_t built = 0;
        try {
            for (; built < count; ++built) make(slots + built * sizeof(value_type), built);
        } catch (...) {
            auto* made = std::launder(reinterpret_cast<value_type*>(slots));
            for (std::size_t i = 0; i < built; ++i) made[i].~value_type();
            ::operator delete(raw);
            throw;
        }
        std::memset(slots + count * sizeof(value_type), 0, count);
        flat_ = flat;
    }
    // Moves the tree's entries into a new flat level (when there is none).
    void flattenTree() {
        if (tree_.empty() || flat_) return;
        buildFlat(tree_.size(), [&](void* where, std::size_t) {
            auto node = tree_.extract(tree_.begin());
            ::new (where) value_type(std::move(node.key()), std::move(node.mapped()));
        });
    }
    void releaseFlat() noexcept {
        if (!flat_) return;
        value_type* items = entries();
        for (std::size_t i = 0, count = flat_->count; i < count; ++i) items[i].~value_type();
        ::operator delete(static_cast<void*>(flat_));
        flat_ = nullptr;
    }

    Flat* flat_ = nullptr;
    std::size_t size_ = 0;
    Tree tree_;
    [[no_unique_address]] Compare compare_{};
};

}  // namespace clipora::platform
