// The settings dialogs of the text importer ("Text Import Settings") and
// the text exporter ("Text Export Settings"), built from the library's
// dialog resources and run by the host's modal loop.
#include <algorithm>
#include <cstring>
#include <string>

#include "framework/host.h"
#include "framework/owners.h"
#include "framework/resources.h"
#include "movie/text/text_exporter.h"
#include "movie/text/text_importer.h"
#include "velumar/dialogs.h"

namespace velumar::movie {
namespace {

// Runs two modal dialogs over the state structs of the text importer and exporter. Small helpers
// turn item numbers into controls, Pascal strings and numbers, and the event filters keep
// non-digits out of the number fields. The export dialog keeps the user's choices in its controls
// and one local flag, and writes the state at OK. The import dialog instead edits the sample
// description while it is open, so the filter can paint current colours, and puts a copy taken
// beforehand back on Cancel. Importer height and width wait for OK.
constexpr int16_t kOk = 1;
constexpr int16_t kCancel = 2;

// Length byte followed by the characters, as the host's string calls take it. Text beyond 255
// bytes is cut, since the length must fit one byte: 300 characters give a length of 255 and fill
// bytes 1 to 255.
struct Pascal {
  uint8_t bytes[256] = {};
  explicit Pascal(std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, text.data(), n);
  }
};

// The first byte gives the length and the characters start at the second. The zeroed buffer makes
// the result empty if the host writes nothing into it.
std::string itemText(DialogRef dialog, int16_t item) {
  uint8_t text[256] = {};
  host::GetDialogItemText(dialog, item, text);
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

void setItemText(DialogRef dialog, int16_t item, std::string_view text) { host::SetDialogItemText(dialog, item, Pascal(text).bytes); }

// Yields null when the lookup fails; valueOf and setValue rely on this to skip items that have no
// control.
ControlRef controlOf(DialogRef dialog, int16_t item) {
  int16_t kind = 0;
  ControlRef control = nullptr;
  Rect rect;
  if (host::GetDialogItemInfo(dialog, item, &kind, &control, &rect) != kNoError) return nullptr;
  return control;
}

Rect rectOf(DialogRef dialog, int16_t item) {
  int16_t kind = 0;
  ControlRef control = nullptr;
  Rect rect;
  host::GetDialogItemInfo(dialog, item, &kind, &control, &rect);
  return rect;
}

// A missing control reads as 0, the same as an unset button, so callers can't tell the two apart.
int16_t valueOf(DialogRef dialog, int16_t item) {
  ControlRef c = controlOf(dialog, item);
  return c ? host::GetControlSetting(c) : int16_t{0};
}
void setValue(DialogRef dialog, int16_t item, int16_t value) {
  if (ControlRef c = controlOf(dialog, item)) host::SetControlSetting(c, value);
}

void enable(DialogRef dialog, int16_t item, bool on) {
  if (on)
    host::EnableDialogItem(dialog, item);
  else
    host::DisableDialogItem(dialog, item);
}

// Takes the leading digits and stops at the first other character: "12a3" gives 12, while an empty
// text or "-5" gives 0. Large numbers stick at INT32_MAX; the sum is kept in 64 bits so that the
// multiplication can't overflow before the limit is applied.
int32_t numberIn(DialogRef dialog, int16_t item) {
  const std::string text = itemText(dialog, item);
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = std::min<int64_t>(n * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(n);
}

// A missing pop-up, a missing menu and an item the host can't read give an empty string, which
// numberIn later sees as 0 once it is put in a field.
std::string menuText(ControlRef popup, int16_t item) {
  MenuRef menu = popup ? host::GetControlPopupMenu(popup) : nullptr;
  uint8_t text[256] = {};
  if (!menu || host::GetMenuItemText(menu, item, text) != kNoError) return {};
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

// Shows `number` in a pop-up of numbers: its item, or the number appended
// after a separator.
void showNumberInPopup(DialogRef dialog, int16_t item, int32_t number) {
  ControlRef popup = controlOf(dialog, item);
  MenuRef menu = popup ? host::GetControlPopupMenu(popup) : nullptr;
  if (!menu) return;
  const std::string wanted = std::to_string(number);
  int16_t count = host::CountMenuItems(menu);
  // Menu items count from 1. The match is on the exact decimal text, so a number appended by an
  // earlier call is found here and not added twice.
  for (int16_t i = 1; i <= count; ++i) {
    if (menuText(popup, i) == wanted) {
      host::SetControlSetting(popup, i);
      return;
    }
  }
  host::AppendMenuSeparator(menu);
  host::AppendMenuItem(menu, Pascal(wanted).bytes);
  // The separator takes up an item number too: a menu of 10 items now has 12, and the number sits
  // at 12.
  count = host::CountMenuItems(menu);
  // The maximum goes up before the new item is chosen, so that its number lies within the
  // control's range.
  host::SetControlMaximum(popup, count);
  host::SetControlSetting(popup, count);
}

bool isDigit(uint16_t c) { return c >= '0' && c <= '9'; }

// ---- Export ------------------------------------------------------------------

namespace ex {
constexpr int16_t kTextOnly = 3;
constexpr int16_t kDescriptors = 4;
constexpr int16_t kFirstTimeItem = 5;
constexpr int16_t kSample = 7;
constexpr int16_t kMovie = 8;
constexpr int16_t kFraction = 10;
constexpr int16_t kFractionPopup = 11;
// Items 5 to 11 are switched on and off as one block by showExportForm, so an item that belongs to
// the time settings must be numbered inside this range.
constexpr int16_t kLastTimeItem = 11;
}  // namespace ex

// Control characters and digits go into the fraction field; anything else
// beeps.
bool exportFilter(DialogRef dialog, DialogEvent* event, int16_t* hit, void*) {
  // Codes below 0x20, such as backspace and return, pass on to the standard filter; blocking them
  // would stop editing and keyboard confirmation.
  if (event->kind == kKeyDownEvent && event->item == ex::kFraction && event->character >= 0x20 && !isDigit(event->character)) {
    host::Beep();
    *hit = 0;
    // True marks the event as handled, and the hit of 0 matches no case in runExportDialog's
    // switch.
    return true;
  }
  return host::StandardDialogFilter(dialog, event, hit, nullptr);
}

// Sets the two format buttons as an opposite pair and disables the time items for plain text,
// which carries no times.
void showExportForm(DialogRef dialog, bool textOnly) {
  setValue(dialog, ex::kTextOnly, textOnly);
  setValue(dialog, ex::kDescriptors, !textOnly);
  for (int16_t i = ex::kFirstTimeItem; i <= ex::kLastTimeItem; ++i) enable(dialog, i, !textOnly);
}

// ---- Import ------------------------------------------------------------------

namespace im {
constexpr int16_t kFont = 3;
constexpr int16_t kSize = 4;
constexpr int16_t kSizePopup = 5;
constexpr int16_t kJustify = 6;
constexpr int16_t kPlain = 7;
constexpr int16_t kFirstFace = 8;  // bold .. extend: 8 to 14
constexpr int16_t kLastFace = 14;
constexpr int16_t kTextColor = 15;
constexpr int16_t kBackColor = 16;
constexpr int16_t kBestHeight = 17;
constexpr int16_t kSetHeight = 18;
constexpr int16_t kHeight = 19;
constexpr int16_t kBestWidth = 20;
constexpr int16_t kSetWidth = 21;
constexpr int16_t kWidth = 22;
constexpr int16_t kHeightPixels = 30;
constexpr int16_t kWidthPixels = 31;
// Group boxes 27 to 29 take their titles from items 38 to 40, paired by the same offset in
// importFilter.
constexpr int16_t kFirstGroup = 27;
constexpr int16_t kFirstGroupTitle = 38;
constexpr int16_t kMaxSizeCharacters = 6;
// Bounds the height, width and font size. It also keeps the shift to 16.16 fixed point inside 32
// bits: 2000 << 16 is 131,072,000.
constexpr int32_t kMaxDimension = 2000;
struct FlagItem {
  int16_t item;
  uint32_t flag;
};
// Ties a check box item to the bit of displayFlags it shows. The initial display and the click
// handling both walk this table, so a new flag needs just an entry here and its dialog item.
constexpr FlagItem kFlags[] = {{23, 0x2000}, {24, 0x4000}, {25, 0x1000}, {26, 0x2}};
constexpr int32_t kJustifyValues[] = {-2, -1, 1, 0};  // menu items 1 to 4
}  // namespace im

// Carries the state to importFilter through the dialog's reference. It lives on runImportDialog's
// stack, so the filter must not keep the pointer.
struct ImportDialogContext {
  TextImporterState* state;
};

bool isImportField(int16_t item) { return item == im::kSize || item == im::kHeight || item == im::kWidth; }

bool importFilter(DialogRef dialog, DialogEvent* event, int16_t* hit, void* reference) {
  auto* context = static_cast<ImportDialogContext*>(reference);
  if (event->kind == kKeyDownEvent && isImportField(event->item) && event->character >= 0x20 && !isDigit(event->character)) {
    host::Beep();
    *hit = 0;
    return true;
  }
  // The colour swatches and group boxes are painted here, with the description read afresh so that
  // a newly picked colour is used. The event then still goes to the standard filter, which handles
  // the rest of the update.
  if (event->kind == kUpdateEvent && context) {
    const auto d = currentDescription(*context->state);
    if (d) {
      for (auto [item, color] : {std::pair{im::kTextColor, d->defaultStyle.color}, std::pair{im::kBackColor, d->background}}) {
        const Rect r = rectOf(dialog, item);
        host::FillDialogRect(dialog, &r, &color);
        host::FrameDialogRect(dialog, &r);
      }
    }
    for (int16_t g = 0; g < 3; ++g) {
      const Rect r = rectOf(dialog, static_cast<int16_t>(im::kFirstGroup + g));
      host::DrawDialogGroupBox(dialog, &r, Pascal(itemText(dialog, static_cast<int16_t>(im::kFirstGroupTitle + g))).bytes);
    }
  }
  return host::StandardDialogFilter(dialog, event, hit, nullptr);
}

// Bit 0 belongs to item 8, bit 1 to item 9 and so on. A face of 5 has bits 0 and 2 set, so items 8
// and 10 are checked and Plain is off; Plain is on just for a face of 0.
void showFace(DialogRef dialog, uint8_t face) {
  setValue(dialog, im::kPlain, face == 0);
  for (int16_t i = im::kFirstFace; i <= im::kLastFace; ++i) setValue(dialog, i, (face >> (i - im::kFirstFace)) & 1);
}

// Takes a 16.16 value and drops the fraction: 15,728,640 shows as 240. Zero whole pixels stands
// for best fit, which turns the number field and its pixel label off.
void showDimension(DialogRef dialog, Fixed value, int16_t best, int16_t set, int16_t field, int16_t pixels) {
  const int32_t pixelsValue = value >> 16;
  setItemText(dialog, field, std::to_string(pixelsValue));
  setValue(dialog, best, pixelsValue == 0);
  setValue(dialog, set, pixelsValue != 0);
  enable(dialog, field, pixelsValue != 0);
  enable(dialog, pixels, pixelsValue != 0);
}

// Switches the buttons and field without touching the typed number or the state. The choice is
// read back from the best-fit button at OK.
void chooseDimension(DialogRef dialog, bool bestFit, int16_t best, int16_t set, int16_t field, int16_t pixels) {
  setValue(dialog, best, bestFit);
  setValue(dialog, set, !bestFit);
  enable(dialog, field, !bestFit);
  enable(dialog, pixels, !bestFit);
  if (!bestFit) host::SelectDialogItemText(dialog, field, 0, -1);
}

// Reads the description, lets `change` edit it and stores it again. If it can't be read, `change`
// never runs, so callers that carry a result out of the lambda must give that variable a starting
// value.
void updateDescription(TextImporterState& s, auto&& change) {
  if (auto d = currentDescription(s)) {
    change(*d);
    storeDescription(s, *d);
  }
}

}  // namespace

// The state is written in the OK case alone; Cancel or a failing modal call leaves it as it was.
OSErr runExportDialog(TextExporterState& s, bool* cancelled) {
  // Opened before the dialog, whose resource it supplies, and declared first so that it is
  // destroyed after the dialog.
  DialogResourceScope resources;
  if (OSErr err = resources.open(s.words.self)) return err;
  const OwnedDialog dialog(host::CreateDialogFromResource(kExportDialogId, nullptr, kInFrontOfAllWindows));
  if (!dialog) return kMemoryFullError;
  DialogRef d = dialog.get();
  bool textOnly = s.textOnly;
  showExportForm(d, textOnly);
  setValue(d, ex::kSample, s.relativeToSample);
  setValue(d, ex::kMovie, !s.relativeToSample);
  setItemText(d, ex::kFraction, std::to_string(s.timeFraction));
  showNumberInPopup(d, ex::kFractionPopup, s.timeFraction);
  host::ShowDialogWindow(d);
  for (;;) {
    int16_t hit = 0;
    if (OSErr err = host::RunModalDialog(&exportFilter, &hit)) return err;
    switch (hit) {
      case kOk: {
        s.relativeToSample = valueOf(d, ex::kSample) != 0;
        s.textOnly = textOnly;
        const int32_t n = numberIn(d, ex::kFraction);
        // A number outside 1 to kMaxFractionBase - 1 is dropped without a message: with an empty
        // field the dialog closes, the other choices are stored and the old fraction stays.
        if (n > 0 && n < kMaxFractionBase) s.timeFraction = n;
        return kNoError;
      }
      case kCancel:
        // Nothing here sets the flag to false, so the caller must do that before the call.
        if (cancelled) *cancelled = true;
        return kNoError;
      case ex::kTextOnly:
      case ex::kDescriptors:
        textOnly = hit == ex::kTextOnly;
        showExportForm(d, textOnly);
        if (!textOnly) host::SelectDialogItemText(d, ex::kFraction, 0, -1);
        break;
      case ex::kSample:
      case ex::kMovie:
        setValue(d, ex::kSample, hit == ex::kSample);
        setValue(d, ex::kMovie, hit == ex::kMovie);
        break;
      case ex::kFractionPopup:
        // The field is what OK reads, so a choice in the pop-up must be copied into it to take
        // effect.
        setItemText(d, ex::kFraction, menuText(controlOf(d, ex::kFractionPopup), valueOf(d, ex::kFractionPopup)));
        break;
      case ex::kFraction:
        if (const int32_t n = numberIn(d, ex::kFraction); n > 0) showNumberInPopup(d, ex::kFractionPopup, n);
        break;
      default:
        break;
    }
  }
}

// Clicks change s.sampleDescription at once, through changeDefaultStyle and updateDescription. OK
// then adds the typed numbers, and Cancel swaps the saved copy back in.
OSErr runImportDialog(TextImporterState& s, bool* cancelled) {
  if (!s.sampleDescription)
    if (OSErr err = buildDefaultDescription(s)) return err;
  Handle saved = nullptr;
  // The copy must be made before the first edit. Its owner frees it on the other return paths;
  // Cancel takes it over.
  if (OSErr err = host::CloneHandle(s.sampleDescription, &saved)) return err;
  OwnedHandle savedCopy(saved);

  DialogResourceScope resources;
  if (OSErr err = resources.open(s.words.self)) return err;
  const OwnedDialog dialog(host::CreateDialogFromResource(kImportDialogId, nullptr, kInFrontOfAllWindows));
  if (!dialog) return kMemoryFullError;
  DialogRef d = dialog.get();
  ImportDialogContext context{&s};
  host::SetDialogReference(d, &context);

  const auto description = currentDescription(s);
  if (!description) return kMemoryFullError;
  {
    uint8_t name[256] = {};
    host::FontNameFromNumber(description->defaultStyle.font, name);
    const std::string fontName(reinterpret_cast<char*>(name + 1), name[0]);
    ControlRef fonts = controlOf(d, im::kFont);
    MenuRef menu = fonts ? host::GetControlPopupMenu(fonts) : nullptr;
    // The font is looked up by name because the menu holds names, not font numbers. A font missing
    // from the menu leaves the pop-up as the resource set it.
    for (int16_t i = 1; menu && i <= host::CountMenuItems(menu); ++i)
      if (menuText(fonts, i) == fontName) host::SetControlSetting(fonts, i);
  }
  setItemText(d, im::kSize, std::to_string(description->defaultStyle.size));
  showNumberInPopup(d, im::kSizePopup, description->defaultStyle.size);
  for (int16_t i = 0; i < 4; ++i)
    if (im::kJustifyValues[i] == description->textJustification) setValue(d, im::kJustify, static_cast<int16_t>(i + 1));
  showFace(d, description->defaultStyle.face);
  for (const auto& f : im::kFlags) setValue(d, f.item, (description->displayFlags & f.flag) != 0);
  showDimension(d, s.height, im::kBestHeight, im::kSetHeight, im::kHeight, im::kHeightPixels);
  showDimension(d, s.width, im::kBestWidth, im::kSetWidth, im::kWidth, im::kWidthPixels);
  host::ShowDialogWindow(d);

  const KeywordList keywords = keywordsOf(s);
  for (;;) {
    int16_t hit = 0;
    if (OSErr err = host::RunModalDialog(&importFilter, &hit)) return err;
    if (hit == kOk) {
      const int32_t height = std::clamp(numberIn(d, im::kHeight), 0, im::kMaxDimension);
      const int32_t width = std::clamp(numberIn(d, im::kWidth), 0, im::kMaxDimension);
      // The size has a lower limit of 1, unlike the dimensions, where 0 stands for best fit. An
      // empty size field therefore gives 1 and "5000" gives 2000.
      const int32_t size = std::clamp(numberIn(d, im::kSize), 1, im::kMaxDimension);
      // The best-fit button wins over whatever number is still in the disabled field. Otherwise
      // 240 becomes 240 << 16, or 15,728,640.
      s.height = valueOf(d, im::kBestHeight) ? 0 : height << 16;
      s.width = valueOf(d, im::kBestWidth) ? 0 : width << 16;
      changeDefaultStyle(s, 0, {}, static_cast<int16_t>(size), {}, {});
      updateDescription(s, [&](TextSampleDescription& x) {
        // Uses the height and width just stored, so it must follow them. A best-fit side gives the
        // box no extent in that direction.
        x.defaultTextBox = {0, 0, static_cast<int16_t>(s.height >> 16), static_cast<int16_t>(s.width >> 16)};
      });
      s.dialogOverride = 1;
      return kNoError;
    }
    if (hit == kCancel) {
      if (cancelled) *cancelled = true;
      // The edited description is freed before the copy takes its place, and release() passes
      // ownership to the state so the copy isn't freed on return. Height and width need no
      // restoring, as they are first written at OK.
      if (s.sampleDescription) host::ReleaseHandle(s.sampleDescription);
      s.sampleDescription = savedCopy.release();
      return kNoError;
    }
    switch (hit) {
      case im::kFont: {
        const std::string name = menuText(controlOf(d, im::kFont), valueOf(d, im::kFont));
        changeDefaultStyle(s, 0, host::FontNumberFromName(Pascal(name).bytes), {}, {}, {});
        break;
      }
      case im::kSize: {
        std::string text = itemText(d, im::kSize);
        if (text.size() > im::kMaxSizeCharacters) setItemText(d, im::kSize, text.substr(0, im::kMaxSizeCharacters));
        // An emptied field or a 0 leaves the style at its last size, so deleting digits while
        // typing does no harm.
        if (const int32_t n = numberIn(d, im::kSize); n > 0) {
          changeDefaultStyle(s, 0, {}, static_cast<int16_t>(std::min(n, im::kMaxDimension)), {}, {});
          showNumberInPopup(d, im::kSizePopup, n);
        }
        break;
      }
      case im::kSizePopup: {
        const std::string chosen = menuText(controlOf(d, im::kSizePopup), valueOf(d, im::kSizePopup));
        setItemText(d, im::kSize, chosen);
        if (const int32_t n = numberIn(d, im::kSize); n > 0) changeDefaultStyle(s, 0, {}, static_cast<int16_t>(std::min(n, im::kMaxDimension)), {}, {});
        break;
      }
      case im::kJustify: {
        const int16_t item = valueOf(d, im::kJustify);
        // valueOf gives 0 when the control is missing, which would index before the start of the
        // table.
        if (item >= 1 && item <= 4) updateDescription(s, [&](TextSampleDescription& x) { x.textJustification = im::kJustifyValues[item - 1]; });
        break;
      }
      case im::kPlain:
        updateDescription(s, [](TextSampleDescription& x) { x.defaultStyle.face = 0; });
        showFace(d, 0);
        break;
      case im::kTextColor:
      case im::kBackColor: {
        const bool text = hit == im::kTextColor;
        // Read again here because `description` is a snapshot from when the dialog opened and
        // doesn't follow later changes.
        const auto current = currentDescription(s);
        if (!current) break;
        const RGBColor in = text ? current->defaultStyle.color : current->background;
        RGBColor out = in;
        const Pascal prompt(keywords.name(text ? Keyword::textColorPrompt : Keyword::backColorPrompt));
        if (host::AskUserForColor(prompt.bytes, &in, &out)) {
          if (text)
            changeDefaultStyle(s, 0, {}, {}, {}, out);
          else
            updateDescription(s, [&](TextSampleDescription& x) { x.background = out; });
        }
        break;
      }
      case im::kBestHeight:
      case im::kSetHeight:
        chooseDimension(d, hit == im::kBestHeight, im::kBestHeight, im::kSetHeight, im::kHeight, im::kHeightPixels);
        break;
      case im::kBestWidth:
      case im::kSetWidth:
        chooseDimension(d, hit == im::kBestWidth, im::kBestWidth, im::kSetWidth, im::kWidth, im::kWidthPixels);
        break;
      default:
        if (hit >= im::kFirstFace && hit <= im::kLastFace) {
          // A click flips one style bit. With face 5, item 10 gives bit 4 and leaves 1. Plain
          // needs no handling of its own, since showFace derives it from the result.
          const auto bit = static_cast<uint8_t>(1u << (hit - im::kFirstFace));
          uint8_t face = 0;
          updateDescription(s, [&](TextSampleDescription& x) {
            x.defaultStyle.face = static_cast<uint8_t>(x.defaultStyle.face ^ bit);
            face = x.defaultStyle.face;
          });
          showFace(d, face);
        }
        for (const auto& f : im::kFlags) {
          if (f.item != hit) continue;
          bool on = false;
          updateDescription(s, [&](TextSampleDescription& x) {
            x.displayFlags ^= f.flag;
            on = x.displayFlags & f.flag;
          });
          setValue(d, f.item, on);
        }
        break;
    }
  }
}

}  // namespace velumar::movie
