// The plug-in's host binding, each case in a fresh process: the host found
// already loaded, in the plug-in's folder, through the registry stand-in, or
// not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kBin = VELUMAR_BINARY_DIR;
const fs::path kProbe = VELUMAR_BINDING_PROBE;
const fs::path kPlugin = VELUMAR_FIXTURE_PLUGIN;

class Binding : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so test programs running side by side
  // keep apart. Leftovers are removed first because an old Velumar.vls beside the plug-in would
  // bind where a test expects no host. The plug-in is copied so that its folder holds a host when
  // a test puts one there, and not otherwise.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("velumar-binding-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "plugin");
    fs::copy_file(kPlugin, dir / "plugin" / kPlugin.filename());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the probe on the copied plug-in; returns "<probe> <init status>".
  std::string probe(const std::string& registry, const std::string& preload = {}) {
    // The assignment in front of the command sets the variable for the child process alone, and
    // the single quotes keep paths with spaces in one piece.
    std::string command = "VELUMAR_REGISTRY='" + registry + "' '" + kProbe.string() + "' '" +
                          (dir / "plugin" / kPlugin.filename()).string() + "'";
    if (!preload.empty()) command += " --preload '" + preload + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // A probe that cannot start, or that exits before printing, leaves the line empty. The result
    // is then an empty string, which equals neither kBound nor kUnbound.
    char line[64] = {};
    if (!pipe || !fgets(line, sizeof line, pipe)) line[0] = 0;
    if (pipe) pclose(pipe);
    std::string out = line;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void writeRegistry(const std::string& folder) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // probe reads it. A second call replaces the earlier contents.
    std::ofstream(dir / "registry") << "; registry stand-in\n"
                                     << "[HKEY_LOCAL_MACHINE\\Software\\Tessaly Computer, Inc.\\Velumar]\n"
                                     << "\"Velumar.vls folder\"=\"" << folder << "\"\n";
  }

  fs::path dir;
};

// The probe prints the version in decimal, so this is "104890368 0".
const std::string kBound = std::to_string(0x06408000) + " 0";
const std::string kUnbound = "-2094 0";

TEST_F(Binding, NoHostAnywhereFailsEveryOperation) { EXPECT_EQ(probe((dir / "none").string()), kUnbound); }

TEST_F(Binding, HostInThePluginsFolder) {
  fs::copy_file(kBin / "Velumar.vls", dir / "plugin" / "Velumar.vls");
  EXPECT_EQ(probe((dir / "none").string()), kBound);
}

TEST_F(Binding, HostThroughTheRegistry) {
  // A folder is accepted with and without a closing slash.
  for (const std::string& folder : {kBin.string(), kBin.string() + "/"}) {
    writeRegistry(folder);
    EXPECT_EQ(probe((dir / "registry").string()), kBound) << folder;
  }
  // The registry is readable here but names a folder that does not exist.
  writeRegistry((dir / "elsewhere").string());
  EXPECT_EQ(probe((dir / "registry").string()), kUnbound);
}

TEST_F(Binding, HostAlreadyLoadedInTheProcess) {
  // Neither the plug-in's folder nor the registry leads to this copy, so a bound result must come
  // from the preload.
  fs::create_directories(dir / "host");
  fs::copy_file(kBin / "Velumar.vls", dir / "host" / "Velumar.vls");
  EXPECT_EQ(probe((dir / "none").string(), (dir / "host" / "Velumar.vls").string()), kBound);
}

}  // namespace
