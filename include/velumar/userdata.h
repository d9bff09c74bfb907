// User data: lists of typed items that importers fill with metadata and
// exporters and codecs read back.
//
// Stored form (UserDataToHandle / UserDataFromHandle; it travels in 'meta'
// settings atoms and in files, so it is fixed): a sequence of items in list
// order, each
//   size (4, header and data), type (4), kind (2: 0 raw, 1 text),
//   region code (2, text items), data
// all big-endian; items of one type keep their order (their index).
#pragma once
#include <cstdint>

#include "velumar/types.h"

namespace velumar {

struct UserDataRecord;
using UserData = UserDataRecord*;

inline constexpr OSErr kUserDataItemNotFound = -2026;
inline constexpr int32_t kUserDataItemHeaderSize = 12;

}  // namespace velumar
