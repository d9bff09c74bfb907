// The one mapping from a format core's status to host results.
#include <gtest/gtest.h>

#include "formats/common/status.h"

namespace velumar {
namespace {

// Covers the helper functions as well as plain faults. Several faults share one host result, so
// the result alone does not tell them apart; the detail text names the failing case.
TEST(FormatStatus, EachFaultMapsToItsHostResult) {
  const struct {
    Status status;
    ComponentResult result;
  } cases[] = {
      {Status::success(), kNoError},
      {truncated("t"), kCodecDataError},
      {malformed("m"), kCodecDataError},
      {unsupported("u"), kUnsupportedValueError},
      {Status::fail(Fault::noSuchImage, "i"), kParamError},
      {Status::fail(Fault::badRequest, "r"), kParamError},
      {Status::fail(Fault::unhandledKind, "k"), kParamError},
      {Status::fail(Fault::stopped, "s"), kCodecAbortError},
      {Status::host(kMemoryFullError), kMemoryFullError},
      {Status::host(0), kCodecDataError},  // a host failure is never success
      {cannotWrite("w"), kCodecConditionError},
      {outputFailed("o"), kCodecFlushError},
  };
  for (const auto& c : cases) EXPECT_EQ(toResult(c.status), c.result) << c.status.detail;
}

// Counts how far it gets: VELUMAR_TRY lets a success pass and returns a failure from the enclosing
// function at once, so the second failure is not reached.
Status firstFailureWins(int& reached) {
  VELUMAR_TRY(Status::success());
  ++reached;
  VELUMAR_TRY(malformed("first"));
  ++reached;
  VELUMAR_TRY(truncated("second"));
  return Status::success();
}

TEST(FormatStatus, TryReturnsTheFirstFailure) {
  int reached = 0;
  const Status s = firstFailureWins(reached);
  EXPECT_EQ(s.fault, Fault::malformed);
  EXPECT_EQ(s.detail, "first");
  // One step counted means that the success went through and nothing ran after the first failure.
  EXPECT_EQ(reached, 1);
}

}  // namespace
}  // namespace velumar
