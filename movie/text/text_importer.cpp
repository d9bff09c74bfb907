// The text importer component ('eat ' 'TEXT'): its selector table, open and
// close, the imports from a file, a data reference and a handle, the
// setters, and the settings atom containers.
#include <algorithm>
#include <bit>
#include <cstring>

#include "framework/atoms.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"
#include "resources/ids.h"
#include "movie/text/text_importer.h"
#include "velumar/data.h"

namespace velumar::movie {
namespace {

constexpr OSType kStyleDataType = fourcc("styl");
constexpr OSType kTextAtom = fourcc("text");
constexpr OSType kSizeAtom = fourcc("size");
constexpr OSType kDescriptionAtom = fourcc("desc");
// Picked at compile time, so the same settings code turns a description from memory order to
// big-endian and back on either kind of machine.
constexpr ByteOrder kNative = std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big;

using Storage = Handle;
// Storage is a handle, a pointer to a pointer, so the state is reached by a double step taken anew
// on each call. The reference holds only while the block stays where it is; callers therefore
// mostly ask again instead of keeping one across calls.
TextImporterState& stateOf(Storage storage) { return *reinterpret_cast<TextImporterState*>(*storage); }

ComponentResult open(void* storage, ComponentInstance self) {
  if (ComponentResult result = openMovieComponent<TextImporterState>(storage, self)) return result;
  // The state is created inside openMovieComponent, so its handle is fetched from the instance
  // here; the storage argument came in before it existed.
  auto* handle = static_cast<Storage>(host::GetInstanceStorage(self));
  Handle keywords = nullptr;
  if (OSErr err = host::LoadComponentResource(self, fourcc("STR#"), kKeywordListId, &keywords)) return err;
  stateOf(handle).keywordList = keywords;
  return kNoError;
}

ComponentResult close(Storage storage, ComponentInstance self) { return closeMovieComponent<TextImporterState>(storage, self); }

// Clears the caller's outputs before gathering the arguments, so an import that stops early
// reports no track, no added time and no flags. Each output pointer may be null.
ImportArguments argumentsOf(Movie movie, Track target, Track* used, TimeValue at, TimeValue* added, int32_t inFlags, int32_t* outFlags) {
  if (used) *used = nullptr;
  if (added) *added = 0;
  if (outFlags) *outFlags = 0;
  return {movie, target, used, at, added, inFlags, outFlags};
}

// Selector 1: the handle's text up to its first NUL, as one sample.
ComponentResult importHandle(Storage storage, Handle text, Movie movie, Track target, Track* used, TimeValue at,
                             TimeValue* added, int32_t inFlags, int32_t* outFlags) {
  if (!text || !*text) return kParamError;
  const int64_t size = host::HandleByteCount(text);
  // The search is bounded by the handle's size because the text need not hold a NUL at all;
  // without one the whole handle is imported.
  const auto* nul = static_cast<const uint8_t*>(std::memchr(*text, 0, static_cast<std::size_t>(size)));
  if (nul) {
    // This shortens the caller's own handle, not a copy: the seven bytes "abc", NUL, "def" become
    // the three bytes "abc". A leading NUL leaves an empty handle, which still goes on to
    // pasteText.
    if (OSErr err = host::ResizeHandle(text, nul - *text)) return err;
  }
  return pasteText(stateOf(storage), text, argumentsOf(movie, target, used, at, added, inFlags, outFlags));
}

// Selector 16: the bytes dataOffset up to dataLimit (or the end) through a
// data handler.
ComponentResult importDataReference(Storage storage, Handle reference, OSType type, Movie movie, Track target, Track* used,
                                    TimeValue at, TimeValue* added, int32_t inFlags, int32_t* outFlags) {
  // Built before the handler is opened, so the outputs are already cleared when opening fails.
  const ImportArguments a = argumentsOf(movie, target, used, at, added, inFlags, outFlags);
  OwnedInstance handler;
  if (OSErr err = host::OpenDataHandler(reference, type, kDataHandlerCanRead, handler.out())) return err;
  if (!handler) return kNoDataHandlerError;
  namespace dh = data_handler_selectors;
  // Nothing has been opened for reading if this fails, so returning directly is right. From here
  // on errors are gathered in result instead, so that every path reaches the closing call at the
  // end.
  if (ComponentResult r = host::callComponent(handler.get(), dh::kOpenForRead)) return r;
  int64_t size = 0;
  ComponentResult result = host::callComponent(handler.get(), dh::kGetFileSize, &size);
  const TextImporterState& s = stateOf(storage);
  if (!result) {
    // Offsets and limits are 32-bit, so a larger file counts as UINT32_MAX bytes long and a
    // negative size as empty.
    const uint32_t fileSize = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX));
    // The smaller of what the file holds past the offset and what the limit allows past it. With a
    // 1000-byte file, offset 100 and limit 400 that is min(900, 300) = 300. The inner min calls
    // keep the unsigned subtractions from wrapping: offset 1200 in the same file gives 1000 - 1000
    // = 0, and a limit at or below the offset also gives 0.
    const uint32_t count = std::min(fileSize - std::min(fileSize, s.dataOffset), s.dataLimit - std::min(s.dataLimit, s.dataOffset));
    // The read call takes its length as a signed 32-bit number, so a larger count is refused
    // before anything is allocated.
    if (count > INT32_MAX) result = kMemoryFullError;
    OwnedHandle text(result ? nullptr : host::AllocHandle(count));
    if (!result && !text) result = kMemoryFullError;
    // An empty range skips the read but not the import: importText is then given an empty handle.
    if (!result && count)
      result = host::callComponent(handler.get(), dh::kReadInto, static_cast<void*>(*text.get()), int64_t{s.dataOffset},
                                   static_cast<int32_t>(count));
    if (!result) result = importText(stateOf(storage), text.get(), a);
  }
  // Pairs with the successful kOpenForRead above, and runs whether the import worked or not. Its
  // own result is dropped so that it can't hide the import's.
  host::callComponent(handler.get(), dh::kCloseForRead);
  return result;
}

// Selector 2: a file, through its alias.
ComponentResult importFile(Storage storage, const FileSpec* file, Movie movie, Track target, Track* used, TimeValue at,
                           TimeValue* added, int32_t inFlags, int32_t* outFlags) {
  if (!file) return kParamError;
  Handle alias = nullptr;
  if (OSErr err = host::MakeFileAlias(file, &alias)) return err;
  // The alias has to outlive the import below, which opens the file through it; it is released on
  // return. Since the import goes by way of importDataReference, the offset and limit apply to
  // files as well.
  const OwnedHandle owned(alias);
  return importDataReference(storage, alias, kAliasDataReference, movie, target, used, at, added, inFlags, outFlags);
}

// Value and scale are stored together and unchecked, a zero scale included.
ComponentResult setSampleDuration(Storage storage, TimeValue duration, TimeScale scale) {
  stateOf(storage).sampleDurationValue = duration;
  stateOf(storage).sampleDurationScale = scale;
  return kNoError;
}

// Keeps a copy of a caller's handle in a field, releasing the old one.
OSErr keepCopy(Handle source, Handle TextImporterState::*field, Storage storage) {
  Handle copy = nullptr;
  // Copied before the old handle is released, so a caller may pass the very handle that the field
  // holds.
  const OSErr err = copyHandle(source, &copy);
  Handle& slot = stateOf(storage).*field;
  if (slot) host::ReleaseHandle(slot);
  // A failed copy leaves the field empty instead of keeping the earlier value, which has already
  // been released.
  slot = err ? nullptr : copy;
  return err;
}

ComponentResult setSampleDescription(Storage storage, Handle description, OSType mediaType) {
  // Tested before keepCopy, so a wrong media type leaves the current description in place.
  if (mediaType != kTextMediaType) return kInvalidSampleDescriptionError;
  return keepCopy(description, &TextImporterState::sampleDescription, storage);
}

ComponentResult setMediaFile(Storage storage, Handle alias) { return keepCopy(alias, &TextImporterState::mediaFile, storage); }

ComponentResult setDimensions(Storage storage, Fixed width, Fixed height) {
  stateOf(storage).width = width;
  stateOf(storage).height = height;
  return kNoError;
}

ComponentResult setProgressProc(Storage storage, MovieProgressProc proc, intptr_t reference) {
  stateOf(storage).progressProc = proc;
  stateOf(storage).progressRefCon = reference;
  return kNoError;
}

ComponentResult setAuxiliaryData(Storage storage, Handle data, OSType type) {
  // Style runs are the one kind of auxiliary data taken, the same type that getAuxiliaryDataType
  // reports. Another type is refused without touching the runs already kept.
  if (type != kStyleDataType) return kBadAuxiliaryDataError;
  return keepCopy(data, &TextImporterState::styleRuns, storage);
}

ComponentResult setFromScrap(Storage storage, bool fromScrap) {
  stateOf(storage).fromScrap = fromScrap;
  return kNoError;
}

ComponentResult settingsDialog(Storage storage, const FileSpec* file, Handle data, bool* cancelled) {
  if (cancelled) *cancelled = false;
  TextImporterState& s = stateOf(storage);
  // Defaults and header settings are filled in only while no description is set. Once there is
  // one, data and file are ignored and the dialog starts from the current state.
  if (!s.sampleDescription) {
    if (OSErr err = buildDefaultDescription(s)) return err;
    // Text in memory wins over the file, which is opened only when no data was passed.
    if (data) {
      preReadHeader(stateOf(storage), data);
    } else if (file) {
      // The file's own header settings show in the dialog.
      OwnedInstance handler;
      Handle alias = nullptr;
      // Failures while looking into the file are not reported: the dialog then simply opens with
      // the default description.
      if (host::MakeFileAlias(file, &alias) == kNoError) {
        const OwnedHandle ownedAlias(alias);
        namespace dh = data_handler_selectors;
        if (host::OpenDataHandler(alias, kAliasDataReference, kDataHandlerCanRead, handler.out()) == kNoError && handler &&
            host::callComponent(handler.get(), dh::kOpenForRead) == 0) {
          int64_t size = 0;
          // The result is ignored because size starts at zero, and a size of zero skips the read
          // below.
          host::callComponent(handler.get(), dh::kGetFileSize, &size);
          // Reads from the start of the file, at most INT32_MAX bytes, without regard to the
          // offset and limit set for imports.
          const OwnedHandle text(host::AllocHandle(std::clamp<int64_t>(size, 0, INT32_MAX)));
          if (text && size > 0 &&
              host::callComponent(handler.get(), dh::kReadInto, static_cast<void*>(*text.get()), int64_t{0},
                                  static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX))) == 0)
            preReadHeader(stateOf(storage), text.get());
          host::callComponent(handler.get(), dh::kCloseForRead);
        }
      }
    }
  }
  return runImportDialog(stateOf(storage), cancelled);
}

ComponentResult setDuration(Storage storage, TimeValue duration) {
  stateOf(storage).duration = duration;
  return kNoError;
}

ComponentResult getAuxiliaryDataType(Storage, OSType* type) {
  if (!type) return kParamError;
  *type = kStyleDataType;
  return kNoError;
}

ComponentResult getSampleDescription(Storage storage, Handle* description, OSType* mediaType) {
  if (mediaType) *mediaType = kTextMediaType;
  // The caller gets a copy of its own, so changing or releasing it does not affect the importer's
  // description.
  if (description) return copyHandle(stateOf(storage).sampleDescription, description);
  return kNoError;
}

ComponentResult getMimeTypeList(Storage storage, Handle* list) {
  if (!list) return kParamError;
  return host::LoadComponentResource(stateOf(storage).words.self, fourcc("mime"), kImporterMimeListId, list);
}

// Both are positions from the start of the data, the limit being an end and not a length: 100 and
// 400 select 300 bytes. They are not compared here; importDataReference treats a limit at or below
// the offset as an empty range.
ComponentResult setOffsetAndLimit(Storage storage, uint32_t offset, uint32_t limit) {
  stateOf(storage).dataOffset = offset;
  stateOf(storage).dataLimit = limit;
  return kNoError;
}

// The description in its stored (big-endian) form: the text media handler
// converts the text fields, the importer the sample entry header.
OSErr convertHeader(Handle description, ByteOrder from, ByteOrder to) {
  // The header is 4 + 4 + 6 + 2 = 16 bytes, and shorter handles are refused before any byte is
  // read.
  if (host::HandleByteCount(description) < 16) return kParamError;
  // All fields are read before the first is written back, since the result replaces the same 16
  // bytes. A size of 60 goes from 3C 00 00 00 to 00 00 00 3C when converting little to big. The
  // six bytes in the middle come out as zeros whatever they held.
  ByteReader r(*description, 16, from);
  const uint32_t size = r.u32();
  const uint32_t format = r.u32();
  r.skip(6);
  const uint16_t index = r.u16();
  ByteWriter w(to);
  w.u32(size);
  w.u32(format);
  w.zeros(6);
  w.u16(index);
  std::memcpy(*description, w.bytes().data(), 16);
  return kNoError;
}

// Builds a container with one 'text' atom at the root, holding a 'size' atom and, if a description
// is set, a 'desc' atom. setSettings reads the same layout, so the two must change together.
ComponentResult getSettings(Storage storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  Handle raw = nullptr;
  if (OSErr err = host::CreateAtomContainer(&raw)) return err;
  // Owns the container until release() hands it to the caller; an error return before that
  // disposes of it and leaves the caller's handle null.
  OwnedContainer container(raw);
  int32_t text = 0;
  if (OSErr err = host::InsertChildAtom(raw, atoms::kRoot, kTextAtom, 1, atoms::kAppend, 0, nullptr, &text)) return err;
  const TextImporterState& s = stateOf(storage);
  uint8_t size[8];
  // Width then height, four big-endian bytes each: a width with the bits 0x01400000 is stored as
  // 01 40 00 00.
  storeU32be(size, static_cast<uint32_t>(s.width));
  storeU32be(size + 4, static_cast<uint32_t>(s.height));
  if (OSErr err = host::InsertChildAtom(raw, text, kSizeAtom, 1, atoms::kAppend, 8, size, nullptr)) return err;
  if (s.sampleDescription) {
    Handle copy = nullptr;
    if (OSErr err = copyHandle(s.sampleDescription, &copy)) return err;
    // The conversions below work in place, so they are done on a copy; the importer's own
    // description stays in native order.
    const OwnedHandle owned(copy);
    OwnedInstance handler(host::OpenDefaultInstance(kMediaHandlerType, kTextMediaType));
    if (!handler) return kCannotOpenHandlerError;
    if (OSErr err = host::TextHandlerDescriptionToStored(handler.get(), copy)) return err;
    // The header is turned last here and first in setSettings, so that reading undoes the steps of
    // writing in reverse order.
    if (OSErr err = convertHeader(copy, kNative, ByteOrder::big)) return err;
    if (OSErr err = atoms::insertHandle(raw, text, kDescriptionAtom, copy)) return err;
  }
  *out = container.release();
  return kNoError;
}

ComponentResult setSettings(Storage storage, Handle container) {
  if (!container) return kParamError;
  const int32_t text = host::ChildAtomByIndex(container, atoms::kRoot, kTextAtom, atoms::kFirst, nullptr);
  // Missing atoms are not errors: the settings they would carry keep their present values.
  if (!text) return kNoError;
  if (const int32_t size = host::ChildAtomByIndex(container, text, kSizeAtom, atoms::kFirst, nullptr)) {
    uint8_t bytes[8] = {};
    int32_t copied = 0;
    // A size atom that can't be read or yields fewer than 8 bytes is passed over, while a faulty
    // description below fails the call. By then the new width and height have already been stored.
    if (host::CopyAtomDataOut(container, size, 8, bytes, &copied) == kNoError && copied == 8) {
      stateOf(storage).width = static_cast<Fixed>(loadU32be(bytes));
      stateOf(storage).height = static_cast<Fixed>(loadU32be(bytes + 4));
    }
  }
  if (const int32_t desc = host::ChildAtomByIndex(container, text, kDescriptionAtom, atoms::kFirst, nullptr)) {
    const int32_t size = host::GetAtomDataSize(container, desc);
    // Checked before allocating, and as a signed comparison, so a negative size is refused too.
    if (size < static_cast<int32_t>(kTextDescriptionFixedSize)) return kInvalidSampleDescriptionError;
    OwnedHandle copy(host::AllocHandle(size));
    if (!copy) return kMemoryFullError;
    int32_t copied = 0;
    if (OSErr err = host::CopyAtomDataOut(container, desc, size, *copy.get(), &copied)) return err;
    if (OSErr err = convertHeader(copy.get(), ByteOrder::big, kNative)) return err;
    OwnedInstance handler(host::OpenDefaultInstance(kMediaHandlerType, kTextMediaType));
    if (!handler) return kCannotOpenHandlerError;
    if (OSErr err = host::TextHandlerDescriptionFromStored(handler.get(), copy.get())) return err;
    // setSampleDescription keeps a copy of its own and releases the earlier description, so the
    // handle owned here can go on return.
    return setSampleDescription(storage, copy.get(), kTextMediaType);
  }
  return kNoError;
}

// Callers reach the routines by these numbers, so a row's number must stay with its routine; 7, 14
// and 15 have no row. The can-do routine is given this same table, so it needs no separate list of
// selectors.
constexpr SelectorTable kTable{layouts::kMovieImporter,
                               DispatchVariant::plain,
                               DelegateWord::none,
                               {
                                   {selectors::kOpen, routine<&open>()},
                                   {selectors::kClose, routine<&close>()},
                                   {selectors::kCanDo, routine<&canDoRoutine<kTable>>()},
                                   {selectors::kVersion, routine<&versionRoutine<ids::kTextMovieImporter.reports>>()},
                                   {1, routine<&importHandle>()},
                                   {2, routine<&importFile>()},
                                   {3, routine<&setSampleDuration>()},
                                   {4, routine<&setSampleDescription>()},
                                   {5, routine<&setMediaFile>()},
                                   {6, routine<&setDimensions>()},
                                   {8, routine<&setProgressProc>()},
                                   {9, routine<&setAuxiliaryData>()},
                                   {10, routine<&setFromScrap>()},
                                   {11, routine<&settingsDialog>()},
                                   {12, routine<&setDuration>()},
                                   {13, routine<&getAuxiliaryDataType>()},
                                   {16, routine<&importDataReference>()},
                                   {17, routine<&getSampleDescription>()},
                                   {18, routine<&getMimeTypeList>()},
                                   {19, routine<&setOffsetAndLimit>()},
                                   {20, routine<&getSettings>()},
                                   {21, routine<&setSettings>()},
                               }};

}  // namespace
}  // namespace velumar::movie

// The C linkage keeps the exported name unmangled, so the entry point can be found by name. All
// calls, open and close included, pass through it to the table.
extern "C" VELUMAR_EXPORT velumar::ComponentResult EatTextComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::movie::kTable, params, storage);
}
