/*
 * Parses the fork built from the test sources and follows its references: registration 'thng' 128
 * leads to an entry name and a display name, and start-up record 'nini' 1 leads to an entry name
 * of its own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/resources/resource_fork.h"
#include "host/resources/resource_records.h"

namespace velumar::host {
namespace {

using namespace velumar::literals;

TEST(FixtureFork, CarriesItsRegistrationAndStartRecord) {
  std::ifstream in(VELUMAR_FIXTURE_FORK_PATH, std::ios::binary);
  auto fork = ResourceFork::parse({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  ASSERT_TRUE(fork) << fork.message();
  // Order counts in this comparison. No 'stri' is listed, which agrees with the empty information
  // reference checked below.
  EXPECT_EQ(fork->types(), (std::vector<OSType>{"dlle"_4cc, "nini"_4cc, "strn"_4cc, "thng"_4cc}));

  auto thing = parseThing(*fork->data("thng"_4cc, 128));
  ASSERT_TRUE(thing) << thing.message();
  EXPECT_EQ(thing->subtype, "prob"_4cc);
  EXPECT_TRUE(thing->information.none());
  EXPECT_EQ(*parseEntryName(*fork->data(thing->platforms.at(0).entryName.type, thing->platforms[0].entryName.id)),
            "ProbeDispatch");
  EXPECT_EQ(*parsePascalString(*fork->data(thing->name.type, thing->name.id)), "Probe");

  auto init = parseInitRecord(*fork->data("nini"_4cc, 1));
  ASSERT_TRUE(init);
  EXPECT_EQ(*parseEntryName(*fork->data(init->type, init->id)), "ProbeInit");
}

}  // namespace
}  // namespace velumar::host
