// Selector tables: how a component's dispatch function maps a 16-bit
// selector to one of its routines.
//
// A component declares its table once, as a constexpr list of the selectors
// it implements; dispatch, can-do, refusal and delegation all derive from
// it. The layout (negative count N, range width and per-range counts) is
// fixed per component kind, so lookup is a couple of compares and an index.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <utility>

#include "velumar/call.h"

namespace velumar {

enum class EntryKind : uint8_t {
  none,     // not handled here: forwarded by delegating components, refused by plain ones
  refused,  // answered with kBadSelectorError
  nothing,  // accepted, nothing to do: answers 0
  routine,  // run the routine with the storage
};

struct SelectorEntry {
  EntryKind kind = EntryKind::none;
  ComponentRoutine routine = nullptr;
  uint32_t descriptor = 0;  // call descriptor; zero means the call is refused
};

// Unpacks a call block by the routine's own signature: the storage first,
// then each argument from its slot in declared order.
template <auto Routine>
struct Thunk;

template <class Storage, class... A, ComponentResult (*Routine)(Storage*, A...)>
struct Thunk<Routine> {
  static constexpr uint32_t kDescriptor = callDescriptor<ComponentResult, A...>();

  static ComponentResult call(void* storage, const ComponentParamBlock* params) {
    // A block built for a different shape would read stale slots.
    if (!params || params->argumentCount < sizeof...(A)) return kParamError;
    // Every component entry passes here: an allocation that fails anywhere
    // beneath it (a buffer of the C++ heap as much as a host block) is the
    // memory error to the caller, never the end of the process.
    try {
      return invoke(static_cast<Storage*>(storage), params, std::index_sequence_for<A...>{});
    } catch (const std::bad_alloc&) {
      return kMemoryFullError;
    } catch (const std::length_error&) {
      return kMemoryFullError;
    }
  }

 private:
  template <std::size_t... I>
  static ComponentResult invoke(Storage* storage, const ComponentParamBlock* params, std::index_sequence<I...>) {
    return Routine(storage, unpackArgument<A>(params->arguments[I])...);
  }
};

template <auto Routine>
constexpr SelectorEntry routine() {
  return {EntryKind::routine, &Thunk<Routine>::call, Thunk<Routine>::kDescriptor};
}
constexpr SelectorEntry refused() { return {EntryKind::refused, nullptr, 0}; }
constexpr SelectorEntry nothingToDo() { return {EntryKind::nothing, nullptr, 0}; }

// Layout constants of one component kind.
struct SelectorLayout {
  int16_t negativeCount;  // N: selectors -N..-1
  uint8_t rangeShift;     // log2 of the range width: 8 (256) or 7 (128)
  uint8_t rangeCount;     // R
  std::array<int16_t, 4> counts;
};

namespace layouts {
inline constexpr SelectorLayout kCodec{8, 8, 4, {53, 0, 15, 0}};
inline constexpr SelectorLayout kBMPCompressor{8, 8, 2, {14, 1, 0, 0}};
inline constexpr SelectorLayout kTIFFCodec{8, 8, 2, {27, 5, 0, 0}};
inline constexpr SelectorLayout kFlashPixDecompressor{6, 8, 3, {35, 0, 7, 0}};
constexpr SelectorLayout importer(int16_t count) { return {6, 8, 1, {count, 0, 0, 0}}; }
constexpr SelectorLayout exporter(int16_t count) { return {6, 8, 1, {count, 0, 0, 0}}; }
inline constexpr SelectorLayout kMovieExporter{6, 7, 2, {0, 16, 0, 0}};
inline constexpr SelectorLayout kTextExporter{6, 7, 3, {0, 16, 5, 0}};
inline constexpr SelectorLayout kMovieImporter{6, 7, 1, {22, 0, 0, 0}};
}  // namespace layouts

enum class DispatchVariant : uint8_t { plain, delegating };

// Which storage word holds the delegate of a delegating component.
enum class DelegateWord : uint8_t { none = 0, word1 = 1, word2 = 2 };

class SelectorTable {
 public:
  static constexpr std::size_t kCapacity = 96;
  using Assignment = std::pair<int16_t, SelectorEntry>;

  // Entries not listed are `none` for delegating components (forwarded) and
  // `refused` for plain ones. Delegating components refuse selector 0 and
  // register (-5) rather than forward them.
  constexpr SelectorTable(SelectorLayout layout, DispatchVariant variant, DelegateWord delegate,
                          std::initializer_list<Assignment> assignments)
      : layout_(layout), variant_(variant), delegate_(delegate) {
    std::size_t total = static_cast<std::size_t>(layout.negativeCount);
    for (std::size_t r = 0; r < layout.rangeCount; ++r) {
      rangeStart_[r] = total;
      total += static_cast<std::size_t>(layout.counts[r]);
    }
    if (total > kCapacity) throw "selector table too large";
    const SelectorEntry fill = variant == DispatchVariant::plain ? refused() : SelectorEntry{};
    for (std::size_t i = 0; i < total; ++i) entries_[i] = fill;
    if (variant == DispatchVariant::delegating) {
      place(0, refused());
      place(-5, refused());
    }
    for (const auto& [selector, entry] : assignments) place(selector, entry);
  }
  // The same, with rows shared by a kind of component placed first; the
  // component's own assignments may override them.
  template <std::size_t N>
  constexpr SelectorTable(SelectorLayout layout, DispatchVariant variant, DelegateWord delegate,
                          const std::array<Assignment, N>& shared, std::initializer_list<Assignment> assignments)
      : SelectorTable(layout, variant, delegate, {}) {
    for (const auto& [selector, entry] : shared)
      if (entry.kind != EntryKind::none) place(selector, entry);
    for (const auto& [selector, entry] : assignments) place(selector, entry);
  }

  // The entry for a selector, or null when it lies outside the table.
  constexpr const SelectorEntry* lookup(int16_t selector) const {
    const int index = indexOf(selector);
    return index < 0 ? nullptr : &entries_[static_cast<std::size_t>(index)];
  }

  constexpr DispatchVariant variant() const { return variant_; }
  constexpr DelegateWord delegateWord() const { return delegate_; }
  constexpr const SelectorLayout& layout() const { return layout_; }

 private:
  constexpr int indexOf(int16_t selector) const {
    const int high = selector >> layout_.rangeShift;  // arithmetic shift keeps the sign
    if (high < 0) {
      const int index = selector + layout_.negativeCount;
      return index < 0 ? -1 : index;
    }
    if (high >= layout_.rangeCount) return -1;
    const int low = selector & ((1 << layout_.rangeShift) - 1);
    if (low >= layout_.counts[static_cast<std::size_t>(high)]) return -1;
    return static_cast<int>(rangeStart_[static_cast<std::size_t>(high)]) + low;
  }

  constexpr void place(int16_t selector, SelectorEntry entry) {
    const int index = indexOf(selector);
    if (index < 0) throw "selector outside the component's table";
    entries_[static_cast<std::size_t>(index)] = entry;
  }

  SelectorLayout layout_;
  DispatchVariant variant_;
  DelegateWord delegate_;
  std::array<std::size_t, 4> rangeStart_{};
  std::array<SelectorEntry, kCapacity> entries_{};
};

// Dispatch by a table, for either side of the boundary. `Calls` supplies
// delegateCall(instance, params), callWithStorage(storage, params, routine)
// and queryCanDo(instance, selector): the library reaches them through its
// host binding, the host's own components call them directly.
inline ComponentInstance delegateOf(const SelectorTable& table, const void* storage) {
  if (!storage || table.delegateWord() == DelegateWord::none) return 0;
  return static_cast<const ComponentInstance*>(storage)[static_cast<int>(table.delegateWord())];
}

template <class Calls>
ComponentResult dispatchWith(const SelectorTable& table, ComponentParamBlock* params, void* storage) {
  if (!params) return kParamError;
  const SelectorEntry* entry = table.lookup(params->selector);
  switch (entry ? entry->kind : EntryKind::none) {
    case EntryKind::none:
      if (table.variant() == DispatchVariant::plain) return kBadSelectorError;
      return Calls::delegateCall(delegateOf(table, storage), params);
    case EntryKind::refused:
      return kBadSelectorError;
    case EntryKind::nothing:
      return 0;
    case EntryKind::routine:
      if (entry->descriptor == 0 || !entry->routine) return kBadSelectorError;
      return Calls::callWithStorage(storage, params, entry->routine);
  }
  return kBadSelectorError;
}

// The can-do answer (selector -3) for a selector.
template <class Calls>
ComponentResult canDoWith(const SelectorTable& table, void* storage, int16_t selector) {
  const SelectorEntry* entry = table.lookup(selector);
  const EntryKind kind = entry ? entry->kind : EntryKind::none;
  const bool handled = kind != EntryKind::none && kind != EntryKind::refused;
  if (table.variant() == DispatchVariant::plain || handled) return handled ? 1 : 0;
  const ComponentInstance delegate = delegateOf(table, storage);
  return delegate ? Calls::queryCanDo(delegate, selector) : 0;
}

// Generic selectors.
namespace selectors {
inline constexpr int16_t kOpen = -1;
inline constexpr int16_t kClose = -2;
inline constexpr int16_t kCanDo = -3;
inline constexpr int16_t kVersion = -4;
inline constexpr int16_t kRegister = -5;
inline constexpr int16_t kTarget = -6;
inline constexpr int16_t kUnregister = -7;
}  // namespace selectors

}  // namespace velumar
