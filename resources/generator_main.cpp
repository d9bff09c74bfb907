// The generator program of one fork: runs every source registered with
// VELUMAR_FORK_SOURCE and writes the fork to the path given.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "resources/builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argc > 0 ? argv[0] : "generator");
    return 2;
  }
  const std::filesystem::path output = argv[1];
  try {
    const std::vector<uint8_t> bytes = velumar::rsrc::buildRegisteredFork();
    // Written beside the output and renamed, so that a failed run never
    // leaves a half-written fork for the next build step to embed.
    std::filesystem::path partial = output;
    partial += ".partial";
    {
      std::ofstream file(partial, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!file.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", output.string().c_str(), e.what());
    return 1;
  }
  return 0;
}
