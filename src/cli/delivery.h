// The connected repository, builds, releases and rollback.
#pragma once

#include "cli/command.h"

namespace cli {}  // namespace cli
