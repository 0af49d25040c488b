#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace clipora {

// Entries of a reply list filed by an id text, for joining one list to
// another: each id's first entry wins, as a search from the top finds it.
// An entry keeps copies of the few texts the join needs next to its id, all
// in one buffer, and the table is open addressing over that buffer, sized
// once from the count given. A look-up reads the table and one place of
// the buffer, not the rows or records the texts came from: those lie all
// over the heap, and once a list outgrows the caches every such read is a
// miss of its own.
class TextIndex {
public:
    using Field = std::optional<std::string_view>;

    // Room for `expected` entries without growing. Besides its texts, each
    // entry holds `numbersPerEntry` numbers (0 when filed) that the caller
    // may change: what a join keeps per id (where a chain of rows starts,
    // whether an id's items are taken) is then read with the id itself.
    TextIndex(std::size_t expected, std::size_t fieldsPerEntry, std::size_t numbersPerEntry = 0);

    // Files `id` with its fields (as many as fieldsPerEntry, absent ones
    // included) unless the id is filed already; true when filed.
    bool add(std::string_view id, std::initializer_list<Field> fields) { return file(id, fields).second; }
    // The same, answering the id's entry either way (the one just filed, or
    // the first one of the id) with whether it was filed now.
    std::pair<std::uint64_t, bool> file(std::string_view id, std::initializer_list<Field> fields);
    // The entries filed so far.
    std::size_t size() const { return entries_; }
    // An entry's numbers (0 ... numbersPerEntry - 1).
    std::uint64_t number(std::uint64_t entry, std::size_t index) const;
    void setNumber(std::uint64_t entry, std::size_t index, std::uint64_t value);

    // Asks for the place of `id` in the table ahead of its add() or find():
    // filing a long list, each id a few places ahead, lets the misses of
    // the table overlap.
    void prefetch(std::string_view id) const { __builtin_prefetch(&slots_[hashOf(id) & (slots_.size() - 1)]); }
    // How far ahead prefetch() and findEach() ask.
    static constexpr std::size_t kAhead = 8;
    // Files a long list: idOf(i) answers the id of entry i (asked once per
    // entry, in order: see of() for what it may answer), and fileOne(i, id)
    // files it (through file() or add(), with its fields); each id's place
    // in the table is asked for kAhead entries before it is filed. What
    // idOf answered is handed on as fileOne(i, id, answer) where fileOne
    // takes it: a long list's row is then read once, all its fields at
    // once, kAhead rows before it is filed.
    template <class IdOf, class FileOne>
    void fileEach(std::size_t count, IdOf idOf, FileOne fileOne) {
        std::array<Held<decltype(idOf(count))>, kAhead> ahead{};
        for (std::size_t i = 0; i < count + kAhead; ++i) {
            if (i >= kAhead) {
                const auto& held = ahead[(i - kAhead) % kAhead];
                if (const Field id = of(held)) {
                    if constexpr (std::is_invocable_v<FileOne&, std::size_t, std::string_view, decltype(held)>)
                        fileOne(i - kAhead, *id, held);
                    else
                        fileOne(i - kAhead, *id);
                }
            }
            if (i < count) {
                auto& held = ahead[i % kAhead];
                held = hold(idOf(i));
                if (const Field id = of(held)) prefetch(*id);
            }
        }
    }

    // The slots of the table a look-up of `id` reads: a few, whatever the
    // ids, since the table is filed by the process's keyed hash
    // (platform::KeyedHash) and no reply can choose ids that share a slot.
    std::size_t probesFor(std::string_view id) const;
    // The entry of `id`, or std::nullopt; its fields through field().
    std::optional<std::uint64_t> find(std::string_view id) const;
    // find() for `count` ids, idOf(i) for i = 0 ... count - 1, answered by
    // found(i, entry) in that order. idOf answers a Field or a reference to
    // a text that outlives the call (ids made on the way go through
    // findEachText). The table and the buffer are asked for
    // the entries of later ids ahead of time, so that their misses overlap
    // instead of following one another: the look-ups of a long list cost
    // about as much each as those of a short one.
    template <class IdOf, class Found>
    void findEach(std::size_t count, IdOf idOf, Found found) const {
        using Id = decltype(idOf(count));
        static_assert(std::is_same_v<std::remove_cvref_t<Id>, Field> || std::is_lvalue_reference_v<Id>,
                      "an id made by idOf would be gone before it is looked up: use findEachText");
        // The hashes of the ids in flight, by position modulo 2 * kAhead:
        // each is answered before the id 2 * kAhead later takes its place.
        std::size_t hashes[2 * kAhead] = {};
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < count + 2 * kAhead; ++i) {
            if (i >= 2 * kAhead) {
                const std::size_t at = i - 2 * kAhead;
                const Field id = of(idOf(at));
                if (!id) {
                    found(at, std::optional<std::uint64_t>());
                } else {
                    const std::uint64_t slot =
                        slots_[static_cast<std::size_t>(slotFor(*id, hashes[at % (2 * kAhead)]))];
                    found(at, slot == 0 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(entryOf(slot)));
                }
            }
            if (i >= kAhead && i - kAhead < count) {
                // An entry of a few dozen bytes mostly spans two lines.
                const std::uint64_t slot = slots_[hashes[(i - kAhead) % (2 * kAhead)] & mask];
                if (slot != 0) {
                    __builtin_prefetch(buffer_.data() + entryOf(slot));
                    __builtin_prefetch(buffer_.data() + entryOf(slot) + 64);
                }
            }
            if (i < count) {
                const Field id = of(idOf(i));
                hashes[i % (2 * kAhead)] = id ? hashOf(*id) : 0;
                __builtin_prefetch(&slots_[hashes[i % (2 * kAhead)] & mask]);
            }
        }
    }
    // findEach() for ids that are made on the way, such as the text form of
    // a number field: textOf(i) answers something of() reads (an optional
    // std::string, or a text read in place that may have been made), asked
    // once per id and handed to found(i, entry, text) (which may keep it).
    template <class TextOf, class Found>
    void findEachText(std::size_t count, TextOf textOf, Found found) const {
        using Text = std::remove_cvref_t<decltype(textOf(count))>;
        struct Made {
            std::size_t index = static_cast<std::size_t>(-1);
            Text text{};
        };
        // findEach asks for id i again when it answers it, 2 * kAhead ids
        // later, before it asks for the id that takes the same place.
        std::array<Made, 2 * kAhead> made;
        findEach(
            count,
            [&](std::size_t i) -> Field {
                Made& m = made[i % made.size()];
                if (m.index != i) {
                    m.index = i;
                    m.text = textOf(i);
                }
                return of(m.text);
            },
            [&](std::size_t i, std::optional<std::uint64_t> entry) { found(i, entry, made[i % made.size()].text); });
    }
    Field field(std::uint64_t entry, std::size_t index) const;
    // The same as a text of its own.
    std::optional<std::string> text(std::uint64_t entry, std::size_t index) const;

    // The id or field a join reads: a view of an optional text, a view as
    // it is, or anything that shows its text through view() (such as a
    // reply's field read in place).
    static Field of(const std::optional<std::string>& text) { return text ? Field(*text) : std::nullopt; }
    static Field of(const Field& view) { return view; }
    template <class Shown>
        requires requires(const Shown& shown) {
            { shown.view() } -> std::convertible_to<Field>;
        }
    static Field of(const Shown& shown) {
        return shown.view();
    }

private:
    // What fileEach keeps of an id until it files it: a view of a text that
    // outlives the call, else the id made.
    template <class Id>
    using Held = std::conditional_t<std::is_lvalue_reference_v<Id>, Field, std::remove_cvref_t<Id>>;
    template <class Id>
    static Held<Id&&> hold(Id&& id) {
        if constexpr (std::is_lvalue_reference_v<Id&&>)
            return of(id);
        else
            return std::forward<Id>(id);
    }

    std::string_view textAt(std::uint64_t at) const;
    std::string_view idAt(std::uint64_t entry) const {
        return textAt(entry + numbersPerEntry_ * sizeof(std::uint64_t));
    }
    static std::size_t hashOf(std::string_view id);
    // A slot holds the top bits of its id's hash above its entry's place
    // in buffer_ + 1 (0 for a free slot): a probe passes over the other ids
    // of its run without reading their entries, each a miss of its own
    // once the buffer outgrows the caches.
    static constexpr unsigned kPlaceBits = 40;
    static constexpr std::uint64_t kPlaceMask = (std::uint64_t{1} << kPlaceBits) - 1;
    static std::uint64_t entryOf(std::uint64_t slot) { return (slot & kPlaceMask) - 1; }
    static std::uint64_t tagOf(std::size_t hash) { return static_cast<std::uint64_t>(hash) >> kPlaceBits; }
    std::uint64_t slotFor(std::string_view id, std::size_t hash) const;
    void grow();

    std::size_t fieldsPerEntry_;
    std::size_t numbersPerEntry_;
    std::size_t entries_ = 0;
    // Each entry: its numbers, 8 bytes each, then its id and fields, every
    // text a length of 8 bytes (all ones for an absent field) and its bytes.
    std::string buffer_;
    std::vector<std::uint64_t> slots_;  // see kPlaceBits
};

}  // namespace clipora
