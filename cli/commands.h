// The subcommands of velumar; each takes the arguments after its name and
// returns the process exit status.
#pragma once
#include <string>
#include <vector>

namespace velumar::cli {

int runComponents(const std::vector<std::string>& args);
int runInfo(const std::vector<std::string>& args);
int runConvert(const std::vector<std::string>& args);
int runMovie(const std::vector<std::string>& args);

// The movie part of velumar info (cli/movie.cpp).
class JsonWriter;
bool isMovieFile(const std::string& path);
int describeMovie(const std::string& path, JsonWriter* json);

}  // namespace velumar::cli
