// A second fork, built from test sources the way a fork of test components
// is: one registration and the initialisation record.
#include "resources/registration.h"

VELUMAR_FORK_SOURCE(addFixture) {
  using namespace velumar::literals;
  using namespace velumar::rsrc;
  constexpr Registration kProbe = {128,  "imdc"_4cc, "prob"_4cc, "test"_4cc, "Probe", "", 0x00010001, 0x8, 0x2,
                                   "ProbeDispatch", ThingForm::plain70};
  addRegistration(fork, kProbe, false);
  addInitRecord(fork, "ProbeInit");
}
