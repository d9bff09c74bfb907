// Loads the fixture plug-in into the host once per test program.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "host/control.h"

namespace velumar::testing {

inline std::string fixturePluginPath() { return std::string(VELUMAR_FIXTURE_PLUGIN); }

// May be called repeatedly in one program: a repeated load replaces the plug-in's registrations.
inline host::PluginLoad loadFixturePlugin() {
  host::settings().printMessages = false;
  return host::loadPlugin(fixturePluginPath());
}

// Returns 0 when the component is not registered, and then leaves result untouched; otherwise
// result goes to openInstance.
inline ComponentInstance openFixture(OSType type, OSType subtype, ComponentResult* result = nullptr) {
  const Component c = host::findComponent({type, subtype});
  if (!c) return 0;
  return host::openInstance(c, result);
}

}  // namespace velumar::testing
