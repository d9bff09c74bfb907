// Dispatch through real binaries: the host calls the fixture plug-in's
// dispatch functions, which run, forward or refuse by their selector tables.
#include <dlfcn.h>

#include <array>

#include "velumar/selectors.h"
#include "host/api.h"
#include "tests/framework/host_fixture.h"

namespace velumar {
namespace {

using host::callComponent;

constexpr OSType kGrip = fourcc("grip");
constexpr OSType kFixt = fourcc("FIXT");

class Dispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::loadFixturePlugin().loaded); }
  void SetUp() override {
    // Both instances are opened anew for each test, so a target set in one test does not reach the
    // next.
    importer = testing::openFixture(kGrip, kFixt);
    codec = testing::openFixture(fourcc("imdc"), kFixt);
    ASSERT_NE(importer, 0u);
    ASSERT_NE(codec, 0u);
  }
  void TearDown() override {
    hostapi::CloseComponentInstance(importer);
    hostapi::CloseComponentInstance(codec);
  }
  ComponentInstance importer = 0;
  ComponentInstance codec = 0;
};

// The fixture base answers 0x7000 + the selector's low 12 bits + its first
// argument, so a forwarded call is recognisable.
constexpr ComponentResult forwarded(int16_t selector, int32_t argument = 0) {
  // With argument 5, selector 0x0F gives 0x7000 + 0x0F + 5 = 0x7014. A negative selector keeps its
  // low 12 bits: -9 becomes 0xFF7, and the answer is 0x7FFC.
  return 0x7000 + (selector & 0xFFF) + argument;
}

// Rows a kind of component shares come first; the component's own rows
// override them, and a shared row left empty stays unhandled (forwarded by
// a delegating component).
ComponentResult sharedRoutine(void*) { return 1; }
// Neither routine is called here; the test compares which one the table holds.
ComponentResult ownRoutine(void*) { return 2; }
constexpr std::array<SelectorTable::Assignment, 3> kSharedRows{{
    {0x10, routine<&sharedRoutine>()},
    {0x11, routine<&sharedRoutine>()},
    {0x12, SelectorEntry{}},
}};
// Selector 0x10 appears in both lists and 0x13 in the own rows alone, so the table shows an
// override and an addition. It is built at compile time.
constexpr SelectorTable kSharedTable{layouts::exporter(0x20), DispatchVariant::delegating, DelegateWord::word2, kSharedRows,
                                     {{0x10, routine<&ownRoutine>()}, {0x13, nothingToDo()}}};

TEST(SelectorTableRows, OwnRowsOverrideSharedOnes) {
  struct Case {
    int16_t selector;
    EntryKind kind;
    ComponentRoutine routine;
  };
  // Selector 0x12 must yield an entry of kind none, not a null pointer, even though its shared row
  // is empty. Selector 0 is in neither list of rows and still has to come out as refused.
  const Case cases[] = {
      {0x10, EntryKind::routine, routine<&ownRoutine>().routine},
      {0x11, EntryKind::routine, routine<&sharedRoutine>().routine},
      {0x12, EntryKind::none, nullptr},
      {0x13, EntryKind::nothing, nullptr},
      {0, EntryKind::refused, nullptr},
  };
  for (const Case& c : cases) {
    const SelectorEntry* entry = kSharedTable.lookup(c.selector);
    ASSERT_NE(entry, nullptr) << c.selector;
    EXPECT_EQ(entry->kind, c.kind) << c.selector;
    EXPECT_EQ(entry->routine, c.routine) << c.selector;
  }
}

TEST_F(Dispatch, DelegatingComponentRunsForwardsOrRefuses) {
  struct Case {
    const char* what;
    int16_t selector;
    ComponentResult expected;
  };
  const Case cases[] = {
      {"selector not listed: forwarded unchanged", 0x0F, forwarded(0x0F, 5)},
      {"beyond the table: forwarded", 0x40, forwarded(0x40, 5)},
      {"below -N: forwarded", -9, forwarded(-9, 5)},
      {"unregister lies outside an importer's table: forwarded", -7, forwarded(-7, 5)},
      {"selector 0 is refused, not forwarded", 0, kBadSelectorError},
      {"register is refused", -5, kBadSelectorError},
      {"accepted with nothing to do", 0x1F, 0},
      {"routine with a zero call descriptor", 0x20, kBadSelectorError},
  };
  // The argument 5 is the one that forwarded() adds in the expected values, so a forwarded call
  // also proves that its argument arrived.
  for (const auto& c : cases) EXPECT_EQ(callComponent(importer, c.selector, int32_t{5}), c.expected) << c.what;

  int32_t descriptor = 0;
  // Selector 7 reports success in its result and delivers 0x77 through the pointer.
  EXPECT_EQ(callComponent(importer, 7, &descriptor), 0);
  EXPECT_EQ(descriptor, 0x77);
  EXPECT_EQ(hostapi::GetComponentVersion(importer), 0x00030001);
}

TEST_F(Dispatch, PlainComponentRefusesWhatItDoesNotImplement) {
  // The braces give the whole list one element type, int16_t, which the loop needs. The list mixes
  // a selector inside the table that has no routine, 0x0F, with ones outside it such as 0x40 and
  // -9; with no delegate to forward to, they end in the same error.
  for (int16_t selector : {int16_t{0x40}, int16_t{-6}, int16_t{-9}, int16_t{0x0F}, int16_t{0x200}, int16_t{0x20E}, int16_t{0x300}})
    EXPECT_EQ(callComponent(codec, selector, int32_t{5}), kBadSelectorError) << selector;
  EXPECT_EQ(callComponent(codec, 7), 0);
  EXPECT_EQ(hostapi::GetComponentVersion(codec), 0x00020001);
}

TEST_F(Dispatch, CanDo) {
  struct Case {
    const char* what;
    ComponentInstance* instance;
    int16_t selector;
    ComponentResult expected;
  };
  const Case cases[] = {
      {"importer's own routine", &importer, 7, 1},
      {"entry with nothing to do counts as handled", &importer, 0x1F, 1},
      {"entry with a zero descriptor counts as handled", &importer, 0x20, 1},
      {"not listed: the delegate's yes", &importer, 0x0F, 1},
      {"not listed: the delegate's no", &importer, 0x22, 0},
      {"refused selector 0: the delegate's answer", &importer, 0, 0},
      {"beyond the table: the delegate's answer", &importer, 0x40, 0},
      {"codec's own routine", &codec, 7, 1},
      {"codec refuses the target call", &codec, -6, 0},
      {"codec: selector it does not implement", &codec, 0x0F, 0},
      {"codec: selector outside its table", &codec, 0x40, 0},
      {"codec: below -N", &codec, -9, 0},
  };
  // Asking differs from calling. Selector 0x20 answers 1 here although a call to it returns
  // kBadSelectorError, because its entry exists. Selector 0 is refused when called, yet the
  // question about it is passed on to the delegate.
  for (const auto& c : cases) EXPECT_EQ(hostapi::QueryComponentCanDo(*c.instance, c.selector), c.expected) << c.what;
}

TEST_F(Dispatch, CallsOnItselfGoToTheTarget) {
  // Selector 8 asks the importer's target for selector 7.
  EXPECT_EQ(callComponent(importer, 8), 0x77);
  // Adopted by another component, the importer's self-calls reach it: the
  // codec answers 7 (busy) with 0 and leaves the out-argument alone.
  EXPECT_EQ(hostapi::SetComponentTarget(importer, codec), 0);
  EXPECT_EQ(callComponent(importer, 8), 0);
}

TEST_F(Dispatch, CodecInformationComesFromItsResource) {
  uint8_t record[72] = {};
  EXPECT_EQ(callComponent(codec, 0, record), 0);
  EXPECT_EQ(record[0], 7);
  // The name is a Pascal string: byte 0 holds the length, 7, and the text starts at byte 1. The
  // length is passed explicitly because no terminator is promised.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 1), 7), "Fixture");
  EXPECT_EQ(callComponent(codec, 0, static_cast<uint8_t*>(nullptr)), kParamError);
}

TEST(DispatchLifecycle, MovieComponentKeepsStorageInAHandle) {
  ASSERT_TRUE(testing::loadFixturePlugin().loaded);
  const ComponentInstance movie = testing::openFixture(fourcc("eat "), kFixt);
  ASSERT_NE(movie, 0u);
  // With handles moving on resize, a component that kept a direct pointer into its storage across
  // a resize would lose the value. Reading 600 back shows that it survives. The switch is global
  // to the host, so it is turned off again before the close.
  host::moveHandlesOnResize(true);
  EXPECT_EQ(callComponent(movie, 0x0C, int32_t{600}), 0);
  EXPECT_EQ(callComponent(movie, 0x0D), 600);
  host::moveHandlesOnResize(false);
  EXPECT_EQ(hostapi::CloseComponentInstance(movie), 0);
}

TEST(DispatchLifecycle, CloseWithNullStorageDoesNothing) {
  ASSERT_TRUE(testing::loadFixturePlugin().loaded);
  // RTLD_NOLOAD returns a module only if it is already in the process, so the entries looked up
  // below belong to the copy the host loaded. It still adds a reference, which the dlclose at the
  // end gives back.
  void* module = dlopen(testing::fixturePluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  for (const char* entry : {"ImportFixtureComponentDispatch", "FixtureCodec_CDComponentDispatch", "EatFixtureComponentDispatch",
                            "ImportOrphanComponentDispatch"}) {
    auto dispatch = reinterpret_cast<ComponentDispatch>(dlsym(module, entry));
    ASSERT_NE(dispatch, nullptr) << entry;
    // The dispatch functions are called directly with a null storage argument, as when an open
    // failed before storage existed. The close must return 0 and leave the number of live blocks
    // as it was.
    ComponentParamBlock close = makeParamBlock(-2, ComponentInstance{0});
    const int64_t blocks = host::liveBlocks();
    EXPECT_EQ(dispatch(&close, nullptr), 0) << entry;
    EXPECT_EQ(host::liveBlocks(), blocks) << entry;
  }
  dlclose(module);
}

TEST(DispatchLifecycle, FailedOpensReleaseEverything) {
  ASSERT_TRUE(testing::loadFixturePlugin().loaded);
  // The counts are taken after the plug-in is loaded, so blocks that loading itself allocates are
  // not mistaken for leaks.
  const int64_t instances = host::liveInstanceCount();
  const int64_t blocks = host::liveBlocks();

  // The orphan importer's delegate type is not registered.
  ComponentResult result = 0;
  EXPECT_EQ(testing::openFixture(kGrip, fourcc("ORPH"), &result), 0u);
  EXPECT_EQ(result, kCannotOpenHandlerError);

  // Storage allocation fails: the open returns the memory error.
  host::failAllocationsAfter(0);
  EXPECT_EQ(testing::openFixture(fourcc("imdc"), kFixt, &result), 0u);
  host::failAllocationsAfter(-1);
  EXPECT_EQ(result, kMemoryFullError);

  // The delegate's storage fails after the importer's own succeeded: the
  // host closes the half-built importer.
  host::failAllocationsAfter(1);
  EXPECT_EQ(testing::openFixture(kGrip, kFixt, &result), 0u);
  host::failAllocationsAfter(-1);
  EXPECT_EQ(result, kCannotOpenHandlerError);

  // Three failed opens lie between the two readings, so one instance or block left behind by one
  // of them shows here.
  EXPECT_EQ(host::liveInstanceCount(), instances);
  EXPECT_EQ(host::liveBlocks(), blocks);
}

}  // namespace
}  // namespace velumar
