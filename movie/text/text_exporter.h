// The text exporter ('spit' 'TEXT'): its state, kept in a relocatable
// block, and its settings dialog.
#pragma once
#include <cstdint>

#include "framework/dispatch.h"
#include "resources/ids.h"
#include "velumar/imaging.h"
#include "velumar/movies.h"

namespace velumar::movie {

// What the last export showed, as selector 0x100 reports it: 44 bytes,
// 16-bit aligned as the host's records are.
#pragma pack(push, 2)
struct TextDisplayData {
  uint32_t displayFlags;
  int32_t justification;
  RGBColor background;
  Rect textBox;
  int16_t hiliteStart;
  int16_t hiliteEnd;
  RGBColor hiliteColor;
  uint8_t useHiliteColor;
  uint8_t reserved;
  int32_t scrollDelay;
  Point dropShadowOffset;
  int16_t dropShadowTransparency;
};
#pragma pack(pop)
static_assert(sizeof(TextDisplayData) == 44);

struct TextExporterState {
  CodecWords words;
  TextDisplayData displayData;
  int32_t timeFraction;
  uint8_t textOnly;
  uint8_t relativeToSample;
  Handle keywordList;
  int32_t encoding;

  void initialize();
  void release();
};

inline constexpr int16_t kExportDialogId = ids::kTextExportDialog;
inline constexpr int32_t kMaxFractionBase = 5000;

// The "Text Export Settings" dialog over the state.
OSErr runExportDialog(TextExporterState& s, bool* cancelled);

}  // namespace velumar::movie
