// The subcommands of velumar; each takes the arguments after its name and
// returns the process exit status.
#pragma once
#include <string>
#include <vector>

namespace velumar::cli {

int runComponents(const std::vector<std::string>& args);
int runInfo(const std::vector<std::string>& args);
int runConvert(const std::vector<std::string>& args);

}  // namespace velumar::cli
