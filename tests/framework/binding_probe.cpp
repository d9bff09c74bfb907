// Loads a plug-in into a process that does not link the host and reports
// what its host binding found: the host version, or -2094 when unbound.
//   binding_probe PLUGIN [--preload HOST]
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  if (argc == 4 && std::strcmp(argv[2], "--preload") == 0 && !dlopen(argv[3], RTLD_NOW | RTLD_GLOBAL)) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!plugin) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 4;
  }
  auto probe = reinterpret_cast<int (*)()>(dlsym(plugin, "FixtureHostProbe"));
  auto init = reinterpret_cast<short (*)()>(dlsym(plugin, "NINI_Proc"));
  if (!probe || !init) return 5;
  // The initialisation entry must cope with an unbound host too.
  const short status = init();
  std::printf("%d %d\n", probe(), status);
  return 0;
}
