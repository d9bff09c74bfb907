// User data lists: items by type and index, and a stored form that brings
// every kind of item back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/operations.h"
#include "velumar/bytes.h"

namespace velumar {
namespace {

// The length comes from strlen, so the closing zero byte is not stored and the text must hold no
// zero of its own. The caller owns the handle and releases it.
Handle textHandle(const char* text) {
  Handle h = nullptr;
  hostops::NewHandleFromBytes(text, static_cast<int64_t>(std::strlen(text)), &h);
  return h;
}

// Reads into a handle of no bytes and takes the length from the handle afterwards, as the read
// sizes it. A failed read and an empty item both give an empty string; the handle is released
// either way.
std::string itemText(UserData list, OSType type, int32_t index) {
  Handle h = hostops::AllocHandle(0);
  std::string out;
  if (hostops::ReadUserDataItem(list, h, type, index) == kNoError) out.assign(reinterpret_cast<char*>(*h), static_cast<size_t>(hostops::HandleByteCount(h)));
  hostops::ReleaseHandle(h);
  return out;
}

TEST(UserData, ItemsRoundTripThroughTheStoredForm) {
  constexpr OSType kName = 0xA96E616D;  // text items begin with 0xA9
  const OSType kTiffTag = fourcc("ti\x01\x0F");
  UserData list = nullptr;
  ASSERT_EQ(hostops::NewUserDataList(&list), kNoError);
  Handle a = textHandle("first"), b = textHandle("second"), raw = textHandle("\x01\x02\x03");
  ASSERT_EQ(hostops::AppendUserDataText(list, a, kName, 1, 0), kNoError);
  ASSERT_EQ(hostops::AppendUserDataItem(list, raw, kTiffTag), kNoError);
  // A second item of a type joins the first: the copy below counts two and reads this one at index
  // 2.
  ASSERT_EQ(hostops::AppendUserDataText(list, b, kName, 1, 0x80), kNoError);
  const uint32_t orientation = 0x00060000;
  ASSERT_EQ(hostops::StoreUserDataBytes(list, fourcc("almo"), 1, &orientation, 4), kNoError);
  // One almo item exists, so index 3 would leave a gap and is refused; index 1 above was accepted
  // with none there yet.
  EXPECT_EQ(hostops::StoreUserDataBytes(list, fourcc("almo"), 3, &orientation, 4), kUserDataItemNotFound);

  Handle stored = hostops::AllocHandle(0);
  ASSERT_EQ(hostops::UserDataToHandle(list, stored), kNoError);
  UserData copy = nullptr;
  ASSERT_EQ(hostops::UserDataFromHandle(stored, &copy), kNoError);
  EXPECT_EQ(hostops::CountUserDataItems(copy, kName), 2);
  EXPECT_EQ(itemText(copy, kName, 1), "first");
  EXPECT_EQ(itemText(copy, kName, 2), "second");
  EXPECT_EQ(itemText(copy, kTiffTag, 1), "\x01\x02\x03");
  uint32_t fetched = 0;
  EXPECT_EQ(hostops::FetchUserDataBytes(copy, fourcc("almo"), 1, &fetched, 4), kNoError);
  EXPECT_EQ(fetched, orientation);
  EXPECT_EQ(hostops::FetchUserDataBytes(copy, fourcc("nth?"), 1, &fetched, 4), kUserDataItemNotFound);
  // Types in the order they first appear.
  EXPECT_EQ(hostops::FollowingUserDataType(copy, 0), kName);
  // Zero starts the walk and a zero result ends it. The second name item was appended after the
  // tag but gives no second stop.
  EXPECT_EQ(hostops::FollowingUserDataType(copy, kName), kTiffTag);
  EXPECT_EQ(hostops::FollowingUserDataType(copy, fourcc("almo")), 0u);

  // A stored form cut short is refused.
  ASSERT_EQ(hostops::ResizeHandle(stored, hostops::HandleByteCount(stored) - 1), kNoError);
  UserData broken = nullptr;
  EXPECT_EQ(hostops::UserDataFromHandle(stored, &broken), kCodecDataError);
  EXPECT_EQ(broken, nullptr);

  // Appending did not take these handles over, so the test still releases them.
  for (Handle h : {a, b, raw, stored}) hostops::ReleaseHandle(h);
  hostops::DisposeUserDataList(list);
  hostops::DisposeUserDataList(copy);
  EXPECT_EQ(hostops::CountUserDataItems(list, kName), 0);  // a disposed list is refused, not followed
}

}  // namespace
}  // namespace velumar
