/*
 * Fetches the usage of an app's replicas and prints it as a table or as JSON. quantity formats the
 * numbers, and withCeiling and optionalBytes build on it where a limit or a value may be absent.
 * appUsage passes each record through them and remembers whether a CPU figure came, which decides
 * the closing note.
 */
#include "cli/commands/usage.h"

#include "cli/output.h"
#include "client/client.h"

namespace cli {

using support::Result;
using support::Sprintf;

std::string quantity(int64_t value, bool bytes) {
  if (!bytes) return std::to_string(value);
  if (value < 1024) return std::to_string(value) + " B";
  // The unit is picked from the integer quotient, before any rounding:
  // 1048575 bytes is 1024.0 KiB, not 1.0 MiB.
  int64_t divisor = 1024;
  int exponent = 0;
  // 268435456 bytes gives q = 262144, then 256, so one step leads to 256.0 MiB. The largest
  // int64_t takes five steps and lands on 'E', so the index stays inside the string.
  for (int64_t q = value / 1024; q >= 1024; q /= 1024) {
    divisor *= 1024;
    exponent++;
  }
  return Sprintf("%.1f %ciB", static_cast<double>(value) / static_cast<double>(divisor), "KMGTPE"[exponent]);
}

std::string withCeiling(int64_t value, std::optional<int64_t> limit, bool bytes) {
  std::string text = quantity(value, bytes);
  if (limit) text += " / " + quantity(*limit, bytes);
  return text;
}

std::string optionalBytes(std::optional<int64_t> value) { return value ? quantity(*value, true) : "—"; }

Result<void> appUsage(Invocation& in) {
  auto [org, name] = TRY(in.orgAndApp());
  auto replicas = TRY(in.api().Usage(in.ctx, org, name));
  if (in.flags.json) return printJSON(replicas);
  // Tested after the JSON branch, so --json prints the list even when it is empty.
  if (replicas.empty()) {
    say(name + " has no running replicas, so it is using nothing.\n");
    return {};
  }

  bool measured = false;
  auto t = table({"REPLICA", "CPU", "MEMORY", "PEAK", "PIDS", "OOM KILLS"});
  for (const auto& r : replicas) {
    std::string cpu = "—";
    if (r.CPUPercent) {
      cpu = Sprintf("%.1f%%", *r.CPUPercent);
      // One replica with a figure is enough to drop the advice to run again.
      measured = true;
    }
    row(t, {std::to_string(r.Replica), cpu, withCeiling(r.MemoryBytes, r.MemoryLimitBytes, true),
            optionalBytes(r.MemoryPeakBytes), withCeiling(r.Pids, r.PidsLimit, false), std::to_string(r.OOMKills)});
  }
  TRY(t.Flush());

  if (!measured) {
    say("\nCPU is measured between two readings. Run this again for a figure.\n");
  } else {
    say("\nCPU is a share of each replica's own reservation, not of the host.\n"
        "A replica near 100% is being throttled: raise it with 'tarvolin app show " +
        name + "' to see the current size.\n");
  }
  return {};
}

}  // namespace cli
