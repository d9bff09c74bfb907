// The registry stand-in: a small text file holding the host-library folder
// under the key where the host's installer records it.
//
//   [HKEY_LOCAL_MACHINE\Software\Tessaly Computer, Inc.\Velumar]
//   "Velumar.vls folder"="/usr/lib/velumar/"
//
// The file is named by VELUMAR_REGISTRY, else $XDG_CONFIG_HOME/velumar/registry,
// else ~/.config/velumar/registry. Key and value names compare without regard
// to case, as registry names do; values take \\ and \" escapes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velumar::host {

inline constexpr std::string_view kRegistryKey = "HKEY_LOCAL_MACHINE\\Software\\Tessaly Computer, Inc.\\Velumar";
inline constexpr std::string_view kRegistryHostFolderValue = "Velumar.vls folder";

std::string registryFilePath();
std::optional<std::string> readRegistryValue(const std::string& file, std::string_view key, std::string_view value);
std::optional<std::string> registeredHostFolder();

}  // namespace velumar::host
