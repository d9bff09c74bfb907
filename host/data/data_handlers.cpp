// Data handlers for files ('alis'), handles ('hndl') and memory ('ptr '),
// and the data-reference operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "host/host_components.h"
#include "host/components/host_dispatch.h"
#include "host/components/registry.h"
#include "host/data/data_handlers.h"
#include "host/memory/memory.h"
#include "velumar/bytes.h"
#include "velumar/data.h"

namespace velumar::host {
namespace {

using namespace data_handler_selectors;

// Gives files, handles and plain memory one set of read, write and size operations, and builds and
// decodes the references that name them. Opening a handler finds a registered component for the
// reference type, opens an instance and hands it the reference; later calls arrive through one
// dispatch table with the instance's DataHandler as storage. The component's subtype, noted at
// open, decides which branch each routine takes. Setting the reference has to come before reading
// or writing, and a file has to be opened for writing or created before it is written or resized.
constexpr const char kTypeAttribute[] = "user.velumar.type";
constexpr const char kCreatorAttribute[] = "user.velumar.creator";

// Codes without a case become kIOError, so createFile tests EEXIST and writeAt tests ENOSPC before
// coming here.
OSErr errnoToError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFoundError;
    case ENOMEM:
      return kMemoryFullError;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPermissionError;
    default:
      return kIOError;
  }
}

// One open data handler: what its reference names, and the open file when
// it reads or writes one.
struct DataHandler {
  ComponentInstance self = 0;
  OSType kind = 0;
  std::string path;          // 'alis'
  // The handle can be resized by this handler, but closing the handler leaves it allocated.
  Handle data = nullptr;     // 'hndl': the caller's handle, not owned
  // Points at the caller's own bytes, which must stay valid while the handler uses them.
  const uint8_t* memory = nullptr;  // 'ptr '
  int64_t memorySize = 0;
  int fd = -1;
  // Describes fd only: true when the descriptor was opened or created for writing. It is reset
  // with fd, so the two must change together.
  bool writable = false;

  ~DataHandler() { closeFile(); }
  void closeFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    writable = false;
  }

  // Returns -1 when the size cannot be told. An open file is measured through its descriptor,
  // which still refers to the same file if the path has since been renamed or replaced.
  int64_t size() const {
    switch (kind) {
      case kAliasDataReference: {
        struct stat st {};
        if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::stat(path.c_str(), &st) != 0) return -1;
        return st.st_size;
      }
      case kHandleDataReference:
        return data ? hostops::HandleByteCount(data) : -1;
      case kPointerDataReference:
        return memorySize;
      default:
        return -1;
    }
  }
};

DataHandler* handlerOf(void* storage) { return static_cast<DataHandler*>(storage); }

ComponentResult openHandler(void*, ComponentInstance self) {
  auto* handler = new (std::nothrow) DataHandler;
  if (!handler) return kMemoryFullError;
  handler->self = self;
  hostops::SetInstanceStorage(self, handler);
  const auto info = componentInfo(hostops::ComponentOfInstance(self));
  // All three kinds share the same routines, so the subtype found here is what tells them apart.
  // With no component information the kind is 0, and setDataReference then refuses every
  // reference.
  handler->kind = info ? info->description.subtype : 0;
  return 0;
}

ComponentResult closeHandler(void* storage, ComponentInstance) {
  // The destructor closes a file still open; deleting null storage does nothing.
  delete handlerOf(storage);
  return 0;
}

ComponentResult setDataReference(void* storage, Handle reference) {
  DataHandler& h = *handlerOf(storage);
  if (!reference || !isLiveHandle(reference)) return kParamError;
  // An open descriptor belongs to the previous path; if it stayed, reads and writes would go on
  // reaching the old file.
  h.closeFile();
  const int64_t length = hostops::HandleByteCount(reference);
  switch (h.kind) {
    case kAliasDataReference: {
      FileSpec spec;
      if (OSErr err = hostops::FollowFileAlias(reference, &spec)) return err;
      h.path = spec.path;
      struct stat st {};
      // The path is kept even when stat fails, so that createFile can make the file afterwards.
      // OpenDataHandler therefore accepts this answer as well as success.
      return ::stat(h.path.c_str(), &st) == 0 ? kNoError : kFileDoesNotExistYet;
    }
    case kHandleDataReference:
      h.data = hostops::HandleOfDataReference(reference);
      return h.data ? kNoError : kParamError;
    case kPointerDataReference:
      // The layout is the one NewPointerDataReference writes: the address, then an 8-byte length.
      // With 8-byte pointers that is at least 16 bytes.
      if (length < static_cast<int64_t>(sizeof(void*) + 8)) return kParamError;
      std::memcpy(&h.memory, *reference, sizeof(void*));
      std::memcpy(&h.memorySize, *reference + sizeof(void*), 8);
      return h.memorySize >= 0 ? kNoError : kParamError;
    default:
      return kParamError;
  }
}

// Builds a new reference to the same data and does not copy the data. For a file that has had no
// reference set, the empty path makes FileSpecFromPath answer kParamError.
ComponentResult getDataReference(void* storage, Handle* copy) {
  DataHandler& h = *handlerOf(storage);
  if (!copy) return kParamError;
  *copy = nullptr;
  switch (h.kind) {
    case kAliasDataReference: {
      FileSpec spec;
      if (OSErr err = hostops::FileSpecFromPath(h.path.c_str(), &spec)) return err;
      return hostops::MakeFileAlias(&spec, copy);
    }
    case kHandleDataReference:
      return hostops::NewHandleDataReference(h.data, copy);
    case kPointerDataReference:
      return hostops::NewPointerDataReference(h.memory, h.memorySize, copy);
    default:
      return kParamError;
  }
}

ComponentResult openForRead(void* storage) {
  DataHandler& h = *handlerOf(storage);
  if (h.kind != kAliasDataReference) return (h.data || h.memory) ? kNoError : kParamError;
  // A descriptor already open for writing also serves reads, since it was opened with O_RDWR.
  if (h.fd >= 0) return kNoError;
  h.fd = ::open(h.path.c_str(), O_RDONLY | O_CLOEXEC);
  return h.fd >= 0 ? kNoError : errnoToError(errno);
}

// Serves both the close-for-read and close-for-write selectors. There is one descriptor for both
// uses, so either call ends reading and writing together.
ComponentResult closeFile(void* storage) {
  handlerOf(storage)->closeFile();
  return kNoError;
}

ComponentResult openForWrite(void* storage) {
  DataHandler& h = *handlerOf(storage);
  if (h.kind == kPointerDataReference) return kPermissionError;
  if (h.kind == kHandleDataReference) return h.data ? kNoError : kParamError;
  if (h.fd >= 0 && h.writable) return kNoError;
  // A read-only descriptor cannot be made writable, so it is closed and the path opened again.
  // Without O_CREAT a missing file is an error here; createFile is the routine that makes one.
  h.closeFile();
  h.fd = ::open(h.path.c_str(), O_RDWR | O_CLOEXEC);
  if (h.fd < 0) return errnoToError(errno);
  h.writable = true;
  return kNoError;
}

void setAttribute(const std::string& path, const char* name, OSType code) {
  // A code of 0 leaves any attribute already on the file as it is; it does not clear it.
  if (code == 0) return;
  uint8_t bytes[4];
  storeU32be(bytes, code);
  // File systems without extended attributes simply keep no type.
  ::setxattr(path.c_str(), name, bytes, sizeof bytes, 0);
}

OSType getAttribute(const std::string& path, const char* name) {
  uint8_t bytes[4];
  // A missing attribute, one of another length and a failed call all read as 0. The four bytes are
  // big-endian, matching setAttribute.
  return ::getxattr(path.c_str(), name, bytes, sizeof bytes) == 4 ? loadU32be(bytes) : 0;
}

ComponentResult createFile(void* storage, OSType creator, bool deleteExisting) {
  DataHandler& h = *handlerOf(storage);
  // Creating a handle's data means emptying it, whatever deleteExisting says. The caller's handle
  // itself stays in use.
  if (h.kind == kHandleDataReference) return h.data ? hostops::ResizeHandle(h.data, 0) : kParamError;
  if (h.kind != kAliasDataReference) return kPermissionError;
  h.closeFile();
  // O_TRUNC empties an existing file, while O_EXCL makes the open fail with EEXIST, reported below
  // as kDuplicateFileError.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (deleteExisting ? O_TRUNC : O_EXCL);
  h.fd = ::open(h.path.c_str(), flags, 0666);
  if (h.fd < 0) return errno == EEXIST ? kDuplicateFileError : errnoToError(errno);
  // The new file stays open for writing, so writeAt and setFileSize work without a call to
  // openForWrite.
  h.writable = true;
  setAttribute(h.path, kCreatorAttribute, creator);
  return kNoError;
}

// The flags are ignored and an existing file is emptied.
ComponentResult createFileWithFlags(void* storage, OSType creator, uint32_t) { return createFile(storage, creator, true); }

ComponentResult setFileType(void* storage, OSType type) {
  DataHandler& h = *handlerOf(storage);
  if (h.kind != kAliasDataReference) return kBadSelectorError;
  setAttribute(h.path, kTypeAttribute, type);
  return kNoError;
}

ComponentResult getFileType(void* storage, OSType* type) {
  if (!type) return kParamError;
  const DataHandler& h = *handlerOf(storage);
  *type = h.kind == kAliasDataReference ? getAttribute(h.path, kTypeAttribute) : 0;
  return kNoError;
}

ComponentResult getFileCreator(void* storage, OSType* creator) {
  if (!creator) return kParamError;
  const DataHandler& h = *handlerOf(storage);
  *creator = h.kind == kAliasDataReference ? getAttribute(h.path, kCreatorAttribute) : 0;
  return kNoError;
}

ComponentResult setFileSize(void* storage, int64_t size) {
  DataHandler& h = *handlerOf(storage);
  if (size < 0) return kParamError;
  if (h.kind == kHandleDataReference) {
    // Growing a handle zero-fills, as growing a file does.
    if (!h.data) return kParamError;
    // The old length must be read before the resize, as it marks where the zero-filling starts.
    const int64_t old = hostops::HandleByteCount(h.data);
    if (OSErr err = hostops::ResizeHandle(h.data, size)) return err;
    // The handle is dereferenced again because resizing may move its block; a pointer taken
    // earlier could be stale.
    if (size > old) std::memset(*h.data + old, 0, static_cast<size_t>(size - old));
    return kNoError;
  }
  if (h.kind != kAliasDataReference || h.fd < 0 || !h.writable) return kWritePermissionError;
  return ::ftruncate(h.fd, size) == 0 ? kNoError : errnoToError(errno);
}

ComponentResult getFileSize(void* storage, int64_t* size) {
  if (!size) return kParamError;
  // A failed size query still writes 0 to the caller's variable, so the result code is what
  // separates an empty file from an unknown size.
  const int64_t known = handlerOf(storage)->size();
  *size = known < 0 ? 0 : known;
  return known < 0 ? kFileNotFoundError : kNoError;
}

// Reads count bytes at offset; what lies past the end is not read and the
// answer is -39 once what exists has been copied.
ComponentResult readInto(void* storage, void* destination, int64_t offset, int32_t count) {
  DataHandler& h = *handlerOf(storage);
  if (count < 0 || offset < 0 || (count > 0 && !destination)) return kParamError;
  auto* out = static_cast<uint8_t*>(destination);
  int64_t copied = 0;
  switch (h.kind) {
    case kAliasDataReference: {
      // A read opens the file by itself when needed, unlike a write, which requires an earlier
      // open.
      if (h.fd < 0)
        if (OSErr err = openForRead(storage)) return err;
      // pread may return fewer bytes than asked, so the loop goes on until count is reached or a
      // return of 0 marks the end. Reading 20 bytes at offset 90 of a 100-byte file copies 10,
      // then gets 0, and the answer is kEndOfDataError.
      while (copied < count) {
        const ssize_t n = ::pread(h.fd, out + copied, static_cast<size_t>(count - copied), offset + copied);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoToError(errno);
        if (n == 0) break;
        copied += n;
      }
      break;
    }
    case kHandleDataReference:
    case kPointerDataReference: {
      const int64_t size = h.size();
      const uint8_t* base = h.kind == kHandleDataReference ? (h.data ? *h.data : nullptr) : h.memory;
      if (size < 0 || (!base && size > 0)) return kParamError;
      // An offset at or past the end copies nothing, which is kEndOfDataError unless count is 0.
      // Inside the data the copy is cut to what remains: size 100, offset 90 and count 20 copy 10
      // bytes.
      if (offset < size) {
        copied = std::min<int64_t>(count, size - offset);
        std::memcpy(out, base + offset, static_cast<size_t>(copied));
      }
      break;
    }
    default:
      return kParamError;
  }
  return copied == count ? kNoError : kEndOfDataError;
}

ComponentResult writeAt(void* storage, const void* data, int64_t offset, int32_t count) {
  DataHandler& h = *handlerOf(storage);
  if (count < 0 || offset < 0 || (count > 0 && !data)) return kParamError;
  if (h.kind == kHandleDataReference) {
    // Writes past the end grow the handle.
    if (!h.data) return kParamError;
    const int64_t size = hostops::HandleByteCount(h.data);
    // With size 10, offset 15 and count 5 the handle grows to 20, bytes 10 to 14 are zeroed and
    // the data fills 15 to 19. A write that ends inside the data leaves the size alone; a count of
    // 0 past the end still grows the handle up to offset.
    if (offset + count > size)
      if (OSErr err = hostops::ResizeHandle(h.data, offset + count)) return err;
    if (offset > size) std::memset(*h.data + size, 0, static_cast<size_t>(offset - size));
    if (count > 0) std::memcpy(*h.data + offset, data, static_cast<size_t>(count));
    return kNoError;
  }
  // Memory references end here with kWritePermissionError, as does a file that is closed or open
  // only for reading.
  if (h.kind != kAliasDataReference || h.fd < 0 || !h.writable) return kWritePermissionError;
  const auto* in = static_cast<const uint8_t*>(data);
  int64_t written = 0;
  // pwrite may accept only part of the data, so the rest is sent again from where it stopped. On a
  // later error the bytes already written remain in the file.
  while (written < count) {
    const ssize_t n = ::pwrite(h.fd, in + written, static_cast<size_t>(count - written), offset + written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 || errno == ENOSPC ? kDiskFullError : errnoToError(errno);
    written += n;
  }
  return kNoError;
}

// Reads go straight to their source, so there is nothing to fetch ahead and the call simply
// succeeds.
ComponentResult prepareRead(void*, int64_t, int32_t) { return kNoError; }

// Writes a length byte and then the last part of the path, cut to 255 bytes, so name needs room
// for 256. Handles and memory have no name and give length 0.
ComponentResult getFileName(void* storage, uint8_t* name) {
  if (!name) return kParamError;
  const DataHandler& h = *handlerOf(storage);
  name[0] = 0;
  if (h.kind != kAliasDataReference) return kNoError;
  const auto slash = h.path.rfind('/');
  const std::string base = slash == std::string::npos ? h.path : h.path.substr(slash + 1);
  const size_t length = std::min<size_t>(base.size(), 255);
  name[0] = static_cast<uint8_t>(length);
  std::memcpy(name + 1, base.data(), length);
  return kNoError;
}

// dispatchDataHandler passes this table with each call, so a new operation needs a row here as
// well as its routine.
constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    {
        {selectors::kOpen, routine<&openHandler>()},
        {selectors::kClose, routine<&closeHandler>()},
        {selectors::kCanDo, routine<&hostCanDo<kTable>>()},
        {kSetDataReference, routine<&setDataReference>()},
        {kGetDataReference, routine<&getDataReference>()},
        {kOpenForRead, routine<&openForRead>()},
        {kCloseForRead, routine<&closeFile>()},
        {kOpenForWrite, routine<&openForWrite>()},
        {kCloseForWrite, routine<&closeFile>()},
        {kCreateFileWithFlags, routine<&createFileWithFlags>()},
        {kCreateFile, routine<&createFile>()},
        {kSetFileType, routine<&setFileType>()},
        {kSetFileSize, routine<&setFileSize>()},
        {kGetFileSize, routine<&getFileSize>()},
        {kReadInto, routine<&readInto>()},
        {kWrite, routine<&writeAt>()},
        {kPrepareRead, routine<&prepareRead>()},
        {kGetFileType, routine<&getFileType>()},
        {kGetFileName, routine<&getFileName>()},
        {kGetFileCreator, routine<&getFileCreator>()},
    }};

ComponentResult dispatchDataHandler(ComponentParamBlock* params, void* storage) { return hostDispatch(kTable, params, storage); }

}  // namespace

void registerDataHandlers() {
  struct Kind {
    OSType subtype;
    const char* name;
    int32_t capabilities;
  };
  const Kind kinds[] = {
      {kAliasDataReference, "File data handler", kDataHandlerCanRead | kDataHandlerCanWrite},
      {kHandleDataReference, "Handle data handler", kDataHandlerCanRead | kDataHandlerCanWrite},
      {kPointerDataReference, "Memory data handler", kDataHandlerCanRead},
  };
  // The three components share one entry point and differ in subtype, name and capabilities.
  // Memory is registered without the write capability, in line with openForWrite, which answers
  // kPermissionError for it.
  for (const auto& kind : kinds) {
    ComponentInfo info;
    info.description = {kDataHandlerType, kind.subtype, fourcc("tsly"), static_cast<uint32_t>(kind.capabilities), 0};
    info.name = kind.name;
    info.information = "Reads and writes data for the host";
    info.version = 0x00010000;
    info.entry = "dispatchDataHandler";
    info.source = "host";
    registerComponent(info, &dispatchDataHandler);
  }
}

}  // namespace velumar::host

namespace velumar::hostops {

OSErr FileSpecFromPath(const char* path, FileSpec* spec) {
  if (!path || !spec) return kParamError;
  const size_t length = std::strlen(path);
  // A length equal to the array size is refused too, because the terminating zero needs the last
  // byte.
  if (length == 0 || length >= sizeof spec->path) return kParamError;
  std::memcpy(spec->path, path, length + 1);
  return kNoError;
}

OSErr MakeFileAlias(const FileSpec* spec, Handle* alias) {
  if (!spec || !alias) return kParamError;
  *alias = nullptr;
  // The search is bounded by the array, so a path without a terminator yields the full array size
  // and is refused on the next line.
  const size_t length = strnlen(spec->path, sizeof spec->path);
  if (length == 0 || length == sizeof spec->path) return kParamError;
  // An alias is just the path's bytes with the terminating zero: "/a" makes a 3-byte handle.
  // FollowFileAlias relies on that final zero.
  return NewHandleFromBytes(spec->path, static_cast<int64_t>(length + 1), alias);
}

OSErr MakeMinimalFileAlias(const FileSpec* spec, Handle* alias) { return MakeFileAlias(spec, alias); }

OSErr FollowFileAlias(Handle alias, FileSpec* spec) {
  if (!alias || !spec || !host::isLiveHandle(alias)) return kParamError;
  const int64_t size = HandleByteCount(alias);
  // The shortest alias accepted is one character and its zero. Checking the last byte before
  // copying ensures that strlen below stops within the copied bytes.
  if (size < 2 || size > kMaxPathLength || (*alias)[size - 1] != 0) return kParamError;
  std::memcpy(spec->path, *alias, static_cast<size_t>(size));
  return std::strlen(spec->path) > 0 ? kNoError : kParamError;
}

OSErr NewHandleDataReference(Handle data, Handle* reference) {
  if (!reference) return kParamError;
  // The reference holds the handle's value, not the bytes behind it, so later changes to the data
  // are seen through the reference.
  return NewHandleFromBytes(&data, sizeof data, reference);
}

Handle HandleOfDataReference(Handle reference) {
  if (!reference || !host::isLiveHandle(reference) || HandleByteCount(reference) < static_cast<int64_t>(sizeof(Handle))) return nullptr;
  Handle data = nullptr;
  std::memcpy(&data, *reference, sizeof data);
  // The stored handle may have been released since the reference was made, so it is checked as
  // well as the reference that holds it.
  return host::isLiveHandle(data) ? data : nullptr;
}

// Stores the address and length only; the bytes are not copied and must outlive the reference. A
// null address is accepted only with size 0.
OSErr NewPointerDataReference(const void* data, int64_t size, Handle* reference) {
  if (!reference || size < 0 || (size > 0 && !data)) return kParamError;
  uint8_t bytes[sizeof(void*) + 8];
  std::memcpy(bytes, &data, sizeof(void*));
  std::memcpy(bytes + sizeof(void*), &size, 8);
  return NewHandleFromBytes(bytes, sizeof bytes, reference);
}

Component FindDataHandler(Handle, OSType type, int32_t capability) {
  for (Component c = host::findComponent({kDataHandlerType, type}); c; c = host::findComponent({kDataHandlerType, type}, c)) {
    auto info = host::componentInfo(c);
    // Every requested bit must be present, not just one of them. A capability of 0 therefore
    // accepts the first handler of the type that has information.
    if (info && (info->description.flags & static_cast<uint32_t>(capability)) == static_cast<uint32_t>(capability)) return c;
  }
  return 0;
}

// On success the caller owns the instance and has to close it; on failure it is closed here and
// *handler is 0.
OSErr OpenDataHandler(Handle reference, OSType type, int32_t capability, ComponentInstance* handler) {
  if (!handler) return kParamError;
  *handler = 0;
  const Component component = FindDataHandler(reference, type, capability);
  if (!component) return kNoDataHandlerError;
  *handler = host::openInstance(component);
  if (!*handler) return kCannotOpenHandlerError;
  const ComponentResult set = host::callComponent(*handler, data_handler_selectors::kSetDataReference, reference);
  // kFileDoesNotExistYet counts as success so that the caller can go on to create the file through
  // this handler; the function then returns kNoError, without mentioning that the file is missing.
  if (set != kNoError && set != kFileDoesNotExistYet) {
    CloseComponentInstance(*handler);
    *handler = 0;
    return static_cast<OSErr>(set);
  }
  return kNoError;
}

}  // namespace velumar::hostops
