// The template catalog and installs.
#pragma once

#include "cli/command.h"

namespace cli {}  // namespace cli
