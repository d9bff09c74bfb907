/*
 * Keeps lists of typed byte items for callers and converts them to and from one flat block. Items
 * stay in the order they were added and are addressed by type plus a 1-based index among items of
 * that type. NewUserDataList registers each list in a shared set, and the other operations refuse
 * a list that is not in it. Bytes are copied both ways, so a list never keeps a caller's handle or
 * buffer.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/memory/memory.h"
#include "host/operations.h"
#include "velumar/bytes.h"
#include "velumar/userdata.h"

namespace velumar {

struct UserDataRecord {
  // The text flag and region are kept for the flat form; items added as plain data carry false and
  // 0.
  struct Item {
    OSType type;
    bool text;
    int16_t region;
    std::vector<uint8_t> data;
  };
  std::vector<Item> items;

  // The index-th item (1-based) of a type, or null.
  Item* find(OSType type, int32_t index) {
    int32_t seen = 0;
    // Only matching items advance the count: with types A, B, A, index 2 of A is the third item.
    // An index below 1 matches nothing. The pointer returned goes stale once items grows.
    for (auto& item : items)
      if (item.type == type && ++seen == index) return &item;
    return nullptr;
  }
  int32_t count(OSType type) const {
    int32_t n = 0;
    for (const auto& item : items) n += item.type == type;
    return n;
  }
};

namespace host {
namespace {

// Lists handed out and not yet disposed, so that a stale list is refused
// rather than followed.
struct Lists {
  std::mutex mutex;
  std::set<UserData> live;
};
Lists& lists() {
  static Lists l;
  return l;
}
// Compares the pointer value without following it, so a disposed list can be tested. Null is
// refused.
bool isLive(UserData list) {
  std::lock_guard lock(lists().mutex);
  return list && lists().live.count(list);
}

std::vector<uint8_t> bytesOf(Handle h) {
  const int64_t size = hostops::HandleByteCount(h);
  return size > 0 ? std::vector<uint8_t>(*h, *h + size) : std::vector<uint8_t>{};
}

// Replaces the handle's contents, resizing it to exactly the byte count. *out is read only after
// the resize, which may move the block.
OSErr fill(Handle out, const std::vector<uint8_t>& bytes) {
  if (!out) return kParamError;
  if (OSErr err = hostops::ResizeHandle(out, static_cast<int64_t>(bytes.size()))) return err;
  if (!bytes.empty()) std::memcpy(*out, bytes.data(), bytes.size());
  return kNoError;
}

}  // namespace
}  // namespace host

namespace hostops {
using host::isLive;

OSErr NewUserDataList(UserData* list) {
  if (!list) return kParamError;
  *list = new (std::nothrow) UserDataRecord;
  if (!*list) return kMemoryFullError;
  std::lock_guard lock(host::lists().mutex);
  host::lists().live.insert(*list);
  return kNoError;
}

void DisposeUserDataList(UserData list) {
  {
    // Erasing under the lock lets one caller at most reach the delete; null, unknown or already
    // disposed lists return here.
    std::lock_guard lock(host::lists().mutex);
    if (!host::lists().live.erase(list)) return;
  }
  delete list;
}

OSErr AppendUserDataItem(UserData list, Handle data, OSType type) {
  if (!isLive(list) || !data || !host::isLiveHandle(data)) return kParamError;
  list->items.push_back({type, false, 0, host::bytesOf(data)});
  return kNoError;
}

OSErr AppendUserDataText(UserData list, Handle text, OSType type, int16_t, int16_t region) {
  if (!isLive(list) || !text || !host::isLiveHandle(text)) return kParamError;
  list->items.push_back({type, true, region, host::bytesOf(text)});
  return kNoError;
}

// Replaces the index-th item of the type, or appends one when index is one
// past the last.
OSErr StoreUserDataBytes(UserData list, OSType type, int32_t index, const void* bytes, int32_t size) {
  if (!isLive(list) || size < 0 || (size > 0 && !bytes) || index < 1) return kParamError;
  std::vector<uint8_t> data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  if (auto* item = list->find(type, index)) {
    // Only the bytes change; the item keeps its text flag, region and place in the list.
    item->data = std::move(data);
    return kNoError;
  }
  // With two items of the type, index 3 appends and index 4 is refused, so indices never have
  // gaps.
  if (index != list->count(type) + 1) return kUserDataItemNotFound;
  list->items.push_back({type, false, 0, std::move(data)});
  return kNoError;
}

OSErr FetchUserDataBytes(UserData list, OSType type, int32_t index, void* buffer, int32_t size) {
  if (!isLive(list) || size < 0 || (size > 0 && !buffer)) return kParamError;
  auto* item = list->find(type, index);
  if (!item) return kUserDataItemNotFound;
  // Copies the smaller of the two lengths: a 10-byte buffer and a 4-byte item give 4 bytes, the
  // rest untouched, and still kNoError.
  std::memcpy(buffer, item->data.data(), std::min<size_t>(static_cast<size_t>(size), item->data.size()));
  return kNoError;
}

OSErr ReadUserDataItem(UserData list, Handle data, OSType type, int32_t index) {
  if (!isLive(list)) return kParamError;
  auto* item = list->find(type, index);
  return item ? host::fill(data, item->data) : kUserDataItemNotFound;
}

// The region argument is ignored, and the index counts every item of the type, text or not.
OSErr ReadUserDataText(UserData list, Handle text, OSType type, int32_t index, int16_t) {
  return ReadUserDataItem(list, text, type, index);
}

// Clamped so that a large count cannot turn negative in 16 bits. A list that is not live counts as
// 0.
int16_t CountUserDataItems(UserData list, OSType type) {
  return isLive(list) ? static_cast<int16_t>(std::min<int32_t>(list->count(type), INT16_MAX)) : 0;
}

// The type that follows `type` in the order types first appear; the first
// type for 0; 0 after the last.
OSType FollowingUserDataType(UserData list, OSType type) {
  if (!isLive(list)) return 0;
  std::vector<OSType> order;
  for (const auto& item : list->items)
    if (std::find(order.begin(), order.end(), item.type) == order.end()) order.push_back(item.type);
  // For items of types A, B, A the order is A, B: 0 gives A, A gives B, and B or an absent type
  // gives 0.
  if (type == 0) return order.empty() ? 0 : order.front();
  auto it = std::find(order.begin(), order.end(), type);
  return it == order.end() || it + 1 == order.end() ? 0 : *(it + 1);
}

OSErr UserDataToHandle(UserData list, Handle stored) {
  if (!isLive(list) || !stored) return kParamError;
  ByteWriter w;
  for (const auto& item : list->items) {
    // The stored size includes the header, so the sum must still fit in 32 bits.
    if (item.data.size() > UINT32_MAX - kUserDataItemHeaderSize) return kParamError;
    w.u32be(static_cast<uint32_t>(item.data.size() + kUserDataItemHeaderSize));
    w.u32be(item.type);
    w.u16be(item.text ? 1 : 0);
    w.i16be(item.region);
    w.append(item.data);
  }
  return host::fill(stored, w.bytes());
}

OSErr UserDataFromHandle(Handle stored, UserData* list) {
  if (!list) return kParamError;
  *list = nullptr;
  if (!stored || !host::isLiveHandle(stored)) return kParamError;
  const auto bytes = host::bytesOf(stored);
  UserData made = nullptr;
  if (OSErr err = NewUserDataList(&made)) return err;
  ByteReader r(bytes);
  // An empty handle skips the loop and yields an empty list.
  while (r.remaining() > 0) {
    const uint32_t size = r.u32be();
    const OSType type = r.u32be();
    const uint16_t kind = r.u16be();
    const int16_t region = r.i16be();
    // One ok() covers all four header reads because the reader's error is sticky. The minimum-size
    // test must precede the subtraction, which would otherwise wrap to a huge count.
    if (!r.ok() || size < kUserDataItemHeaderSize || kind > 1 || !r.has(size - kUserDataItemHeaderSize)) {
      // Goes through the normal disposal because the partial list is already registered as live;
      // *list stays null.
      DisposeUserDataList(made);
      return kCodecDataError;
    }
    const auto data = r.bytes(size - kUserDataItemHeaderSize);
    // The span only views the local copy of the handle's bytes, so the item needs a vector of its
    // own.
    made->items.push_back({type, kind == 1, region, std::vector<uint8_t>(data.begin(), data.end())});
  }
  *list = made;
  return kNoError;
}

}  // namespace hostops
}  // namespace velumar
