#pragma once

#include <string>

namespace cli {

// The help text, naming the configuration file's path on its last line.
std::string helpText(const std::string& config_path);

}  // namespace cli
