// The host as an application uses it: start-up, plug-in loading and the
// listing of what was registered.
#pragma once
#include <string>
#include <vector>

#include "host/control.h"
#include "velumar/types.h"

namespace velumar::host {

struct PluginLoad {
  std::string path;
  bool loaded = false;
  std::string error;    // why the file could not be loaded
  std::string version;  // the short version text of its 'vers' 1, if any
};

// Folders searched for plug-ins: the entries of VELUMAR_COMPONENTS
// (colon-separated folders or files) when set, else the folder of the host
// library itself.
VELUMAR_HOST_API std::vector<std::string> pluginSearchPath();

// Registers the host's own components once, then loads every *.vlx of the
// search path. Safe to call more than once.
VELUMAR_HOST_API std::vector<PluginLoad> startHost();

// Loads one plug-in: reads its resource fork, binds it, runs its
// initialisation entry with its resource file current. Loading a file again
// replaces its registrations.
VELUMAR_HOST_API PluginLoad loadPlugin(const std::string& path);

// Opens the importer for a file: the first importer whose own validate
// accepts the file's bytes, else the first whose MIME list names the file's
// extension; the importer is left with the file as its data source. Answers
// 0 and sets *error (-2003 when no importer takes the file) on failure.
VELUMAR_HOST_API ComponentInstance openImporterForFile(const std::string& path, OSErr* error);

}  // namespace velumar::host
