/*
 * Finds the host folder in a small text file of bracketed keys and quoted name=value lines.
 * registeredHostFolder takes the path from the environment, and readRegistryValue scans that file
 * once from the top, remembering only whether the current line lies under the wanted key. A
 * missing file, key or value gives nullopt, and lines that do not parse are skipped, not reported.
 */
#include "framework/registry_file.h"

#include <cstdlib>
#include <fstream>

namespace velumar::host {
namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads a quoted string at the start of s; advances s past it.
std::optional<std::string> quoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    // A backslash before any other character is kept as it stands, so "C:\dir" reads as C:\dir.
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out += s[++i];
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

}  // namespace

std::string registryFilePath() {
  // An empty variable counts as unset; the first non-empty one decides, even if its file does not
  // exist.
  if (const char* named = std::getenv("VELUMAR_REGISTRY"); named && *named) return named;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return std::string(config) + "/velumar/registry";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/velumar/registry";
  return {};
}

std::optional<std::string> readRegistryValue(const std::string& file, std::string_view key, std::string_view value) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  bool inKey = false;
  while (std::getline(in, line)) {
    std::string_view text = trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      // A lone "[" fails the back() test first, so size() - 2 cannot wrap.
      inKey = text.back() == ']' && equalNoCase(trim(text.substr(1, text.size() - 2)), key);
      continue;
    }
    if (!inKey) continue;
    auto name = quoted(text);
    if (!name || !equalNoCase(*name, value)) continue;
    text = trim(text);
    if (text.empty() || text.front() != '=') continue;
    text = trim(text.substr(1));
    // Data without a closing quote is passed over, so a later well-formed line can still answer.
    if (auto data = quoted(text)) return data;
  }
  return std::nullopt;
}

std::optional<std::string> registeredHostFolder() {
  const std::string file = registryFilePath();
  if (file.empty()) return std::nullopt;
  return readRegistryValue(file, kRegistryKey, kRegistryHostFolderValue);
}

}  // namespace velumar::host
