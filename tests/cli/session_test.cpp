// The words the command prints for result codes.
#include <gtest/gtest.h>

#include "cli/session.h"
#include "export/base/exporter_selectors.h"
#include "velumar/dialogs.h"
#include "velumar/errors.h"
#include "velumar/movies.h"

namespace velumar::cli {
namespace {

// Each listed code is checked twice: its text must not begin with the generic prefix, and it must
// carry the number in parentheses. The two exact strings below then pin both forms of the answer.
TEST(DescribeError, EveryCodeTheCommandCanPrintHasWords) {
  const int32_t codes[] = {kEndOfDataError, kIOError, kDiskFullError, kFileNotFoundError, kDuplicateFileError,
                           kPermissionError, kWritePermissionError, kParamError, kMemoryFullError, kNilHandleError,
                           kUserCanceledError, kResourceNotFoundError, kCannotFindHandlerError, kCannotOpenHandlerError,
                           kHostLibraryAbsentError, kNoDecompressorError, kCodecUnimplementedError, kCodecFlushError,
                           kCodecAbortError, kCodecDataError, kUnsupportedImageError, kCodecConditionError,
                           kBadComponentInstanceError, kBadSelectorError, kInvalidMediaError, kInvalidMovieError,
                           kInvalidTrackError, kInvalidSampleDescriptionError, kNoSyncSampleError, kBadAuxiliaryDataError,
                           kNoSampleAtTimeError, kBadDialogResourceError, kOutputTooLargeError};
  for (int32_t code : codes) {
    const std::string text = describeError(code);
    // Searching backwards from position 0 can match only at the very start, so a text with "error
    // " further in still passes.
    EXPECT_NE(text.rfind("error ", 0), 0u) << code;
    EXPECT_NE(text.find("(" + std::to_string(code) + ")"), std::string::npos) << text;
  }
  EXPECT_EQ(describeError(kUnsupportedImageError), "unsupported image variant (-8970)");
  // A code without words of its own gives "error " and the bare number, the form the loop rejects.
  EXPECT_EQ(describeError(-12345), "error -12345");
}

}  // namespace
}  // namespace velumar::cli
