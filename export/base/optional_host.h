// Host operations of the picture family, which joins the operation table
// after the base exporter's own. A table without it answers as an unbound
// host does (-2094), so that the base exporter builds and runs against
// either.
#pragma once
#include "framework/host.h"

namespace velumar::base_exporter {

template <class Table = HostOperations>
OSErr drawPictureInRect(Handle picture, const Rect* rect) {
  const Table& table = host::operations();
  if constexpr (requires { table.DrawPictureInRect; }) return table.DrawPictureInRect(picture, rect);
  else return kHostLibraryAbsentError;
}

}  // namespace velumar::base_exporter
