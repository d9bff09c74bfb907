// The text importer ('eat ' 'TEXT'): its state, kept in a relocatable block,
// and the routines shared by its file, data-reference and paste imports,
// its settings and its dialog.
#pragma once
#include <cstdint>
#include <optional>

#include "framework/dispatch.h"
#include "movie/text/descriptor_reader.h"
#include "resources/ids.h"
#include "velumar/movies.h"

namespace velumar::movie {

struct TextImporterState {
  CodecWords words;
  Fixed width;
  Fixed height;
  int32_t sampleDurationValue;
  int32_t sampleDurationScale;
  Handle sampleDescription;  // TextSampleDescription, native order
  Handle mediaFile;
  Handle styleRuns;  // StyleRunTable, native order
  int32_t duration;
  MovieProgressProc progressProc;
  intptr_t progressRefCon;
  int32_t timeScale;
  int32_t fractionWeight;
  Handle keywordList;  // 'STR#' -19178
  int32_t language;
  Rect textBox;
  RGBColor hiliteColor;
  int32_t scrollDelay;
  int32_t hiliteStart;
  int32_t hiliteEnd;
  Handle karaoke;  // KaraokeTable, native order
  Point dropShadowOffset;
  int16_t dialogOverride;
  uint8_t fromScrap;
  uint8_t relativeTimeStamps;
  uint8_t textBoxGiven;
  uint8_t hiliteGiven;
  uint8_t dropShadowOffsetGiven;
  uint8_t dropShadowTransparencyGiven;
  uint8_t karaokeGiven;
  uint8_t overrideSample;
  uint8_t hiliteColorGiven;
  int16_t dropShadowTransparency;
  int32_t textEncoding;
  Handle text;
  Handle hypertext;  // atom container
  uint32_t dataOffset;
  uint32_t dataLimit;

  void initialize();
  void release();
};

// The description in the state, decoded; none when there is none.
std::optional<TextSampleDescription> currentDescription(const TextImporterState& s);
OSErr storeDescription(TextImporterState& s, const TextSampleDescription& d);
// A zero-filled description with the default style measured (font 1,
// size 12, plain, white), centred, on black.
OSErr buildDefaultDescription(TextImporterState& s);
// The keyword list loaded on open, as the reader takes it.
KeywordList keywordsOf(const TextImporterState& s);
// Carries out one descriptor (true when its keyword is in the list).
bool handleDescriptor(TextImporterState& s, const Descriptor& d, int32_t offset, ReadTiming* timing);
// Changes the description's default style (and the last style run):
// each attribute only when given.
void changeDefaultStyle(TextImporterState& s, int32_t offset, std::optional<int16_t> font, std::optional<int16_t> size,
                        std::optional<uint8_t> face, std::optional<RGBColor> color);

struct ImportArguments {
  Movie movie = nullptr;
  Track targetTrack = nullptr;
  Track* usedTrack = nullptr;
  TimeValue insertionTime = 0;
  TimeValue* addedDuration = nullptr;
  int32_t inFlags = 0;
  int32_t* outFlags = nullptr;
};

// The file import core over a text handle (Handle stays the caller's).
OSErr importText(TextImporterState& s, Handle text, const ImportArguments& a);
// The whole handle as one sample.
OSErr pasteText(TextImporterState& s, Handle text, const ImportArguments& a);
// Reads a file's header into the state (the settings dialog shows it).
OSErr preReadHeader(TextImporterState& s, Handle text);
// The "Text Import Settings" dialog.
OSErr runImportDialog(TextImporterState& s, bool* cancelled);

inline constexpr int16_t kImportDialogId = ids::kTextImportDialog;
inline constexpr int16_t kImporterMimeListId = ids::kTextMovieImporter.registration;

}  // namespace velumar::movie
