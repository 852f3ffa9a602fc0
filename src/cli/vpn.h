// The team VPN: its devices and their configuration files.
#pragma once

#include "cli/command.h"

namespace cli {}  // namespace cli
