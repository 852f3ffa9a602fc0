// One-off commands, the task watcher, the release command and scheduled commands.
#pragma once

#include "cli/command.h"

namespace cli {}  // namespace cli
