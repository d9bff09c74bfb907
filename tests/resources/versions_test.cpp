// Every component of this build answers the version selector with its
// catalogue row's version; the catalogue names the two that differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "resources/catalogue.h"
#include "resources/ids.h"
#include "velumar/selectors.h"

namespace velumar {
namespace {

TEST(ComponentVersions, AnswersMatchTheCatalogue) {
  ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
  host::settings().printMessages = false;
  host::startHost();

  // The differences the catalogue names, and no others.
  std::set<int16_t> differing;
  for (const ids::ComponentId& c : ids::kComponents) {
    if (c.reports != c.version) differing.insert(c.registration);
  }
  EXPECT_EQ(differing, (std::set<int16_t>{ids::kFlashPixImporter.registration, ids::kBmpCompressor.registration}));
  EXPECT_EQ(ids::kFlashPixImporter.reports, 0x00030009u);
  EXPECT_EQ(ids::kBmpCompressor.reports, 0x0002000Fu);

  int checked = 0;
  for (const host::ComponentInfo& info : host::registeredComponents()) {
    if (info.source == "host") continue;
    SCOPED_TRACE(info.name + " " + std::to_string(info.resourceId));
    const rsrc::Registration& row = rsrc::registration(info.resourceId);
    EXPECT_EQ(static_cast<uint32_t>(info.version), row.version);
    const ids::ComponentId* id = nullptr;
    for (const ids::ComponentId& c : ids::kComponents) {
      if (c.registration == info.resourceId) id = &c;
    }
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->type, info.description.type);
    EXPECT_EQ(id->subtype, info.description.subtype);

    ComponentResult opened = 0;
    const ComponentInstance instance = host::openInstance(info.id, &opened);
    ASSERT_NE(instance, 0u) << opened;
    const auto answer = static_cast<uint32_t>(host::callComponent(instance, selectors::kVersion));
    hostapi::CloseComponentInstance(instance);
    EXPECT_EQ(answer, differing.count(info.resourceId) ? id->reports : row.version);
    ++checked;
  }
  // The plug-in's TIFF, PNG, CMYK and base export components at least.
  EXPECT_GE(checked, 6);
}

}  // namespace
}  // namespace velumar
