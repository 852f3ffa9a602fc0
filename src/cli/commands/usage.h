// What each replica of an app is using right now.
//
//   tarvolin usage web
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/invocation.h"

namespace cli {

// The value in decimal; as bytes, "N B" below 1024 and otherwise one decimal
// in the largest binary unit that keeps the integer quotient below 1024
// ("1.5 KiB", "256.0 MiB").
std::string quantity(int64_t value, bool bytes);
// quantity of the value, then " / " and quantity of the limit when there is one.
std::string withCeiling(int64_t value, std::optional<int64_t> limit, bool bytes);
// quantity as bytes, or "—" when absent.
std::string optionalBytes(std::optional<int64_t> value);

// usage APP: one row per running replica and a note on the CPU figure.
support::Result<void> appUsage(Invocation& in);

}  // namespace cli
