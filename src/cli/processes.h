// Process types, replica counts, init containers and sidecars, the scaling policy, its events and the size ladder.
#pragma once

#include "cli/command.h"

namespace cli {}  // namespace cli
