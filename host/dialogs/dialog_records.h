// Readers of the dialog resources ('DLOG', 'DITL'/'dito', 'CNTL', 'MENU');
// the byte formats are in velumar/dialogs.h. Each reader takes the whole
// resource and refuses bytes left after its last field.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/resources/parsed.h"
#include "velumar/dialogs.h"

namespace velumar::host {

struct DialogTemplate {
  Rect bounds;
  int16_t itemListId = 0;
  uint16_t flags = 0;
  std::string title;
};

struct ItemTemplate {
  int16_t kind = 0;
  bool enabled = true;
  Rect rect;
  int16_t controlId = 0;
  std::string text;
};

struct ControlTemplate {
  int16_t kind = 0;
  int16_t value = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  int16_t menuId = 0;
  std::string title;
};

struct MenuTemplate {
  int16_t id = 0;
  std::string title;
  std::vector<std::string> items;  // kMenuSeparator for separators
};

Parsed<DialogTemplate> parseDialogTemplate(std::span<const uint8_t> data);
Parsed<std::vector<ItemTemplate>> parseItemList(std::span<const uint8_t> data);
Parsed<ControlTemplate> parseControlTemplate(std::span<const uint8_t> data);
// `resourceId` is the id the menu was found under; the record must agree.
Parsed<MenuTemplate> parseMenuTemplate(std::span<const uint8_t> data, int16_t resourceId);

}  // namespace velumar::host
