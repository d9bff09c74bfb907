// Build-time writers of the dialog resources ('DLOG', 'DITL'/'dito', 'CNTL',
// 'MENU'), whose byte formats velumar/dialogs.h describes:
//
//   fork.add("DLOG"_4cc, -19119, dialogResource({0, 0, 170, 300}, "PNG Options", -19119));
//   fork.add("DITL"_4cc, -19119, itemList({button({130, 210, 150, 280}, "OK"), ...}));
//   fork.add("CNTL"_4cc, -19130, popupControl("Depth:", -19131));
//   fork.add("MENU"_4cc, -19131, menuResource(-19131, "Depth", {"Best Depth", kMenuSeparator, ...}));
//
// Declarations the host would refuse (an unknown kind, an inverted
// rectangle, a slider value outside its range, too many items, a text too
// long) throw BuildError.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources/builder.h"
#include "velumar/dialogs.h"

namespace velumar::rsrc {

struct DialogItem {
  int16_t kind = kStaticTextItem;
  Rect rect;
  std::string text;
  int16_t controlId = 0;  // the 'CNTL' of a control item
  bool enabled = true;

  // The same item, dimmed and reporting no hits when the dialog opens.
  DialogItem disabled() const;
};

DialogItem button(Rect rect, std::string_view title);
DialogItem checkBox(Rect rect, std::string_view title);
DialogItem radioButton(Rect rect, std::string_view title);
DialogItem staticText(Rect rect, std::string_view text);
DialogItem editText(Rect rect, std::string_view text);
DialogItem controlItem(Rect rect, int16_t controlId);
DialogItem userItem(Rect rect, std::string_view label = {});

// 'DLOG'. The dialog starts hidden unless flags has kDialogVisible.
std::vector<uint8_t> dialogResource(Rect bounds, std::string_view title, int16_t itemListId, uint16_t flags = 0);

// 'DITL' or 'dito'.
std::vector<uint8_t> itemList(std::span<const DialogItem> items);
std::vector<uint8_t> itemList(std::initializer_list<DialogItem> items);

// 'CNTL'.
std::vector<uint8_t> controlResource(int16_t kind, int16_t value, int16_t minimum, int16_t maximum, int16_t menuId,
                                     std::string_view title);
std::vector<uint8_t> popupControl(std::string_view title, int16_t menuId, int16_t initialItem = 1);
std::vector<uint8_t> fontPopupControl(std::string_view title);
std::vector<uint8_t> sliderControl(int16_t minimum, int16_t maximum, int16_t initial, std::string_view title = {});
std::vector<uint8_t> checkBoxControl(std::string_view title, int16_t initial = 0);

// 'MENU'; kMenuSeparator among the items is a separator.
std::vector<uint8_t> menuResource(int16_t id, std::string_view title, std::span<const std::string_view> items);
std::vector<uint8_t> menuResource(int16_t id, std::string_view title, std::initializer_list<std::string_view> items);

}  // namespace velumar::rsrc
