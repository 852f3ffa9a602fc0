/*
 * Manages what an app's replicas are made of and how many there are: process types, the containers
 * before or beside them, and the scaling policy. Command words are parsed and checked before a
 * change is sent, and the figures printed afterwards come from the server's reply rather than from
 * what was typed. The two parse functions only turn words into request parameters; their callers
 * do the sending. Showing and changing the policy end in the same report.
 */
#include "cli/commands/processes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "cli/output.h"
#include "client/client.h"
#include "support/text.h"
#include "support/time.h"

namespace cli {

using support::Error;
using support::Quote;
using support::Result;

namespace {

// ---- Shared pieces ----

// "250m / 512 MiB"
std::string size(int64_t cpu_millicores, int64_t memory_mib) {
  return std::to_string(cpu_millicores) + "m / " + std::to_string(memory_mib) + " MiB";
}

// "2 × small"
std::string shape(int64_t replicas, std::string_view rung) {
  return std::to_string(replicas) + " × " + std::string(rung);
}

// The policy as JSON or as its report.
Result<void> report(const Invocation& in, const wire::Scaling& s) {
  if (in.flags.json) return printJSON(s);
  printScaling(s);
  return {};
}

Result<void> showScaling(Invocation& in, const std::string& org, const std::string& app) {
  return report(in, TRY(in.api().GetScaling(in.ctx, org, app)));
}

}  // namespace

// ---- Process types and replica counts ----

Result<void> listProcesses(Invocation& in) {
  auto [org, app] = TRY(in.orgAndApp());
  auto processes = TRY(in.api().ListProcesses(in.ctx, org, app));
  if (in.flags.json) return printJSON(processes);
  auto t = table({"PROCESS", "REPLICAS", "SIZE", "COMMAND"});
  for (const auto& p : processes) {
    std::string command = p.Command.empty() ? "(image entrypoint)" : joinWords(p.Command);
    row(t, {p.Name, std::to_string(p.Replicas), size(p.CPUMillicores, p.MemoryMiB), truncate(command, 44)});
  }
  return t.Flush();
}

Result<void> setProcess(Invocation& in) {
  // The first two words are the app and the process name, so the command starts at index 2: "web
  // worker ./run" gives the process worker the command ./run. The empty optionals carry no value
  // for the other settings.
  auto [org, app, name] = TRY(in.orgAppAndName());
  // An empty command is the image's own entrypoint: the body then has none.
  wire::Process p = TRY(in.api().SetProcess(in.ctx, org, app, name, commandWords(in.words, 2), std::nullopt,
                                            std::nullopt, std::nullopt));
  if (in.flags.json) return printJSON(p);
  say(app + " runs " + name + ": " + joinWords(p.Command) + "\n" + "Replicas: " + std::to_string(p.Replicas) +
      ". Deploy or restart to roll it out.\n");
  return {};
}

Result<void> removeProcess(Invocation& in) {
  auto [org, app, name] = TRY(in.orgAppAndName());
  TRY(in.api().DeleteProcess(in.ctx, org, app, name));
  say("Removed the " + name + " process from " + app + ".\n");
  return {};
}

Result<void> scale(Invocation& in) {
  // At least one NAME=COUNT must follow the app; the check also makes subspan(1) and words[0]
  // valid below.
  if (in.words.size() < 2) return in.usage();
  std::string org = TRY(in.org());
  // Every word is checked before anything is sent; a later word for the same
  // name replaces an earlier one.
  std::map<std::string, int64_t> counts;
  for (const std::string& word : std::span(in.words).subspan(1)) {
    std::optional<NameValue> pair = splitNameValue(word);
    if (!pair) return support::UsageError(Quote(word) + " is not NAME=COUNT");
    std::optional<int64_t> n = parseInt(pair->value);
    if (!n) return support::UsageError(Quote(pair->value) + " is not a number of replicas");
    // Names are trimmed before they become keys, so "web=2" followed by "web =3" leaves one entry,
    // web at 3.
    counts[support::TrimSpace(pair->name)] = *n;
  }
  auto processes = TRY(in.api().Scale(in.ctx, org, in.words[0], counts));
  if (in.flags.json) return printJSON(processes);
  auto t = table({"PROCESS", "REPLICAS"});
  for (const auto& p : processes) row(t, {p.Name, std::to_string(p.Replicas)});
  return t.Flush();
}

// ---- Init containers and sidecars ----

Result<wire::SetContainerParams> parseContainerFlags(std::span<const std::string> words) {
  wire::SetContainerParams params;
  // start is the index of the first word behind the leading options; everything from there on is
  // the command, with its own flags untouched. For "--role init ./migrate --force" it is 2, and
  // the command is ./migrate --force. With no words left the command is empty, which setContainer
  // refuses.
  size_t start = TRY(readLeadingOptions(words, kContainerSetOptions, params));
  params.Command.assign(words.begin() + static_cast<std::ptrdiff_t>(start), words.end());
  return params;
}

Result<void> listContainers(Invocation& in) {
  auto [org, app] = TRY(in.orgAndApp());
  auto containers = TRY(in.api().ListContainers(in.ctx, org, app));
  if (in.flags.json) return printJSON(containers);
  auto t = table({"CONTAINER", "ROLE", "SIZE", "IMAGE", "COMMAND"});
  for (const auto& c : containers) {
    // Only init containers show a position; other roles are printed as received.
    std::string role = c.Role == "init" ? "init #" + std::to_string(c.Position) : c.Role;
    std::string image = c.Image.empty() ? "(the app's own)" : c.Image;
    row(t,
        {c.Name, role, size(c.CPUMillicores, c.MemoryMiB), truncate(image, 26), truncate(joinWords(c.Command), 30)});
  }
  return t.Flush();
}

Result<void> setContainer(Invocation& in) {
  auto [org, app, name] = TRY(in.orgAppAndName());
  // subspan(2) skips the app and the container name and needs both to be present, so it has to
  // follow orgAppAndName.
  wire::SetContainerParams params = TRY(parseContainerFlags(std::span(in.words).subspan(2)));
  params.Image = in.flags.image;  // a global option, taken out wherever it stood
  // Only an empty role is refused at this point; its spelling is not compared with init or sidecar
  // here.
  if (params.Role.empty()) {
    return support::UsageError(
        "--role is required: init runs to completion before the application starts, sidecar runs beside it");
  }
  if (params.Command.empty()) {
    return support::UsageError(
        "a container needs a command; without one it would run the image's entrypoint, which for the app's own "
        "image means a second copy of the application inside the replica");
  }
  wire::Container c = TRY(in.api().SetContainer(in.ctx, org, app, name, params));
  if (in.flags.json) return printJSON(c);
  // The figures are the server's, filled in for what was left out.
  if (c.Role == "init") {
    say(c.Name + " runs before " + app + " starts, at position " + std::to_string(c.Position) + ".\n");
  } else {
    say(c.Name + " runs beside " + app + ", at " + size(c.CPUMillicores, c.MemoryMiB) + " per replica.\n");
  }
  return {};
}

Result<void> removeContainer(Invocation& in) {
  auto [org, app, name] = TRY(in.orgAppAndName());
  TRY(in.api().DeleteContainer(in.ctx, org, app, name));
  say("Removed the " + name + " container from " + app + "'s replica.\n");
  return {};
}

// ---- Scaling policy, its events and sizes ----

Result<wire::SetScalingParams> parseScalingFlags(std::span<const std::string> words) {
  wire::SetScalingParams params;
  TRY(readOptionPairs(words, kScalingOptions, params));
  // Every change restates the mode.
  if (params.Mode.empty()) return support::UsageError("--mode is required when changing scaling");
  return params;
}

void printScaling(const wire::Scaling& s) {
  std::string out;
  // Every value starts in column 11.
  auto line = [&out](std::string_view label, const std::string& value) {
    // The padding is unsigned arithmetic: "mode" gets 10 - 4 = 6 spaces, but a label longer than
    // 10 characters would wrap to a huge count. The longest label now has 8, and a new one should
    // stay under 10 to keep a gap before the value.
    out += std::string(label) + std::string(10 - label.size(), ' ') + value + "\n";
  };
  line("mode", s.Mode);
  line("shape", shape(s.Replicas, orDash(s.Size)) + " (" + std::to_string(s.CPUMillicores) + "m CPU, " +
                    std::to_string(s.MemoryMiB) + " MiB)");
  // The range is shown only when both ends are set; one alone gives no line.
  if (s.MinReplicas && s.MaxReplicas) {
    line("replicas", std::to_string(*s.MinReplicas) + " to " + std::to_string(*s.MaxReplicas));
  }
  // MinSize alone decides whether the line appears, so MaxSize is expected to be set along with
  // it.
  if (!s.MinSize.empty()) line("sizes", s.MinSize + " to " + s.MaxSize);
  // Zero in this field and the next two is treated as not set, and the line is left out.
  if (s.Capacity > 0) line("capacity", std::to_string(s.Capacity) + " concurrent requests");
  if (s.TargetPercent > 0) line("target", std::to_string(s.TargetPercent) + "%");
  if (s.LeadSeconds > 0) line("lead", std::to_string(s.LeadSeconds) + "s ahead");
  say(out);
}

Result<void> scaling(Invocation& in) {
  auto [org, app] = TRY(in.orgAndApp());
  // The app alone asks for the policy; further words make it a change. "scaling web" shows it,
  // while "scaling web --mode M" changes it.
  if (in.words.size() == 1) return showScaling(in, org, app);
  // Nothing of a partly read change is sent.
  wire::SetScalingParams params = TRY(parseScalingFlags(std::span(in.words).subspan(1)));
  return report(in, TRY(in.api().SetScaling(in.ctx, org, app, params)));
}

Result<void> scalingEvents(Invocation& in) {
  auto [org, app] = TRY(in.orgAndApp());
  auto events = TRY(in.api().ScalingEvents(in.ctx, org, app));
  // Tested before the empty case, so that --json gives JSON rather than the sentence when nothing
  // has been resized.
  if (in.flags.json) return printJSON(events);
  if (events.empty()) {
    say(app + " has not been resized.\n");
    return {};
  }
  auto t = table({"WHEN", "MOVE", "FROM", "TO", "WHY"});
  for (const auto& e : events) {
    row(t, {support::FormatDateTimeLocal(e.CreatedAt), e.Move, shape(e.FromReplicas, e.FromSize),
            shape(e.ToReplicas, e.ToSize), e.Reason});
  }
  return t.Flush();
}

Result<void> sizes(Invocation& in) {
  // No organisation is looked up, as the request takes none.
  auto ladder = TRY(in.api().Sizes(in.ctx));
  if (in.flags.json) return printJSON(ladder);
  auto t = table({"SIZE", "CPU", "MEMORY", "CONCURRENCY"});
  for (const auto& s : ladder) {
    row(t, {s.Name, std::to_string(s.CPUMillicores) + "m", std::to_string(s.MemoryMiB) + " MiB",
            std::to_string(s.Concurrency)});
  }
  return t.Flush();
}

}  // namespace cli
