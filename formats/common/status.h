// Status: the outcome of a format core's operations, and its one mapping to
// host result codes.
//
// Every format core (parsing, decoding, encoding over spans and rows) returns
// a Status that tells apart what went wrong: the data ends too early, the
// structure contradicts itself, the file is valid but outside what we decode,
// the caller asked for something the file does not have, a host call failed.
// The component glue turns it into a host result with toResult() and nowhere
// else. VELUMAR_TRY(expr) returns a failed status from the calling function.
#pragma once
#include <cstdint>
#include <string_view>

#include "velumar/errors.h"

namespace velumar {

// Result for a valid file value outside the sets a decoder handles (a
// compression, photometric, bit depth, or a scalar tag stored out of line).
// The shared error list has no name for it.
inline constexpr OSErr kUnsupportedValueError = -8970;

enum class Fault : uint8_t {
  none,
  truncated,      // the file ends before a structure or the rows it promises
  malformed,      // structure inconsistent, wrong field type, bad code
  unsupported,    // a valid file outside what the decoder handles
  noSuchImage,    // image index beyond the directory chain (importer)
  badRequest,     // the caller's request does not fit the file (descriptor too small)
  unhandledKind,  // a row decoder asked for a sample layout it does not decode
  stopped,        // the progress callback asked to stop
  hostError,      // a host call failed (a read, an allocation); hostCode holds its error
  cannotWrite,    // a writer asked for a depth or source format it does not write
  outputFailed,   // the output refused bytes, or the stream feeding it failed
};

struct [[nodiscard]] Status {
  Fault fault = Fault::none;
  OSErr hostCode = 0;        // for Fault::hostError
  std::string_view detail;   // static text saying which check failed

  constexpr bool ok() const { return fault == Fault::none; }
  constexpr explicit operator bool() const { return ok(); }

  static constexpr Status success() { return {}; }
  static constexpr Status fail(Fault f, std::string_view why) { return {f, 0, why}; }
  static constexpr Status host(OSErr code) { return {Fault::hostError, code, "host call failed"}; }
};

inline constexpr Status truncated(std::string_view why) { return Status::fail(Fault::truncated, why); }
inline constexpr Status malformed(std::string_view why) { return Status::fail(Fault::malformed, why); }
inline constexpr Status unsupported(std::string_view why) { return Status::fail(Fault::unsupported, why); }
inline constexpr Status badRequest(std::string_view why) { return Status::fail(Fault::badRequest, why); }
inline constexpr Status cannotWrite(std::string_view why) { return Status::fail(Fault::cannotWrite, why); }
inline constexpr Status outputFailed(std::string_view why) { return Status::fail(Fault::outputFailed, why); }

// The host result for a status. Truncated and malformed data are both bad
// image data to the host.
constexpr ComponentResult toResult(const Status& s) {
  switch (s.fault) {
    case Fault::none: return kNoError;
    case Fault::truncated:
    case Fault::malformed: return kCodecDataError;
    case Fault::unsupported: return kUnsupportedValueError;
    case Fault::noSuchImage:
    case Fault::badRequest:
    case Fault::unhandledKind: return kParamError;
    case Fault::stopped: return kCodecAbortError;
    case Fault::hostError: return s.hostCode != 0 ? s.hostCode : kCodecDataError;
    case Fault::cannotWrite: return kCodecConditionError;
    case Fault::outputFailed: return kCodecFlushError;
  }
  return kCodecDataError;
}

#define VELUMAR_TRY(expr)                                   \
  do {                                                     \
    if (::velumar::Status s_ = (expr); !s_.ok()) return s_; \
  } while (0)

}  // namespace velumar
