// Process types, replica counts, init containers and sidecars, the scaling
// policy, its events and the size ladder.
//
//   tarvolin ps web
//   tarvolin scale web web=2 worker=3
//   tarvolin containers set web migrate --role init -- rake db:migrate
//   tarvolin scaling web --mode cpu --min 1 --max 4 --target 70%
//
// `containers set` and `scaling` read options of their own, which the global
// scanner leaves among the words; each has its table and its own rules
// (`parseContainerFlags` takes --name=value, `parseScalingFlags` only pairs).
#pragma once

#include <span>
#include <string>

#include "cli/invocation.h"
#include "cli/options.h"
#include "wire/records.h"

namespace cli {

// ps APP, or ps with a word that is no sub-word: the process types.
support::Result<void> listProcesses(Invocation& in);
// ps set APP NAME [--] COMMAND [ARGS...]: declares a process type.
support::Result<void> setProcess(Invocation& in);
// ps rm|remove|delete APP NAME
support::Result<void> removeProcess(Invocation& in);
// scale APP NAME=COUNT...: one request for all the counts.
support::Result<void> scale(Invocation& in);

// containers APP, or containers with a word that is no sub-word.
support::Result<void> listContainers(Invocation& in);
// containers set APP NAME --role init|sidecar [options] [--] CMD [ARGS...]
support::Result<void> setContainer(Invocation& in);
// containers rm|remove|delete APP NAME
support::Result<void> removeContainer(Invocation& in);

// scaling APP shows the policy; scaling APP --mode MODE [options] replaces it.
support::Result<void> scaling(Invocation& in);
// scaling-events APP
support::Result<void> scalingEvents(Invocation& in);
// sizes: the size ladder; needs no organisation.
support::Result<void> sizes(Invocation& in);

// The options of `containers set` after NAME. The image is a global option.
inline constexpr Option<wire::SetContainerParams> kContainerSetOptions[] = {
    {"--role", &wire::SetContainerParams::Role},
    {"--cpu", &wire::SetContainerParams::CPUMillicores, "%q is not a number of millicores", 'm'},
    {{"--memory", "--mem"}, &wire::SetContainerParams::MemoryMiB, "%q is not a number of MiB"},
    {"--position", &wire::SetContainerParams::Position, "%q is not a position in the sequence"},
    {"--env", &wire::SetContainerParams::Env, "--env takes NAME=VALUE, got %q"},
};

// The options of `scaling` after APP.
inline constexpr Option<wire::SetScalingParams> kScalingOptions[] = {
    {"--mode", &wire::SetScalingParams::Mode},
    {"--min", &wire::SetScalingParams::MinReplicas, "%q is not a number of replicas"},
    {"--max", &wire::SetScalingParams::MaxReplicas, "%q is not a number of replicas"},
    {"--min-size", &wire::SetScalingParams::MinSize},
    {"--max-size", &wire::SetScalingParams::MaxSize},
    {"--size", &wire::SetScalingParams::Size},
    {"--target", &wire::SetScalingParams::TargetPercent, "%q is not a percentage", '%'},
    {"--lead", &wire::SetScalingParams::LeadSeconds, "%q is not a number of seconds", 's'},
};

// The options of `containers set` after NAME, up to the command: --opt VALUE
// or --opt=VALUE; `--` or the first word not starting with "--" begins the
// command. Every member but the image (a global option) is filled.
support::Result<wire::SetContainerParams> parseContainerFlags(std::span<const std::string> words);

// The options of `scaling` after APP, strictly as name-value pairs; only the
// options given are set, and --mode is required.
support::Result<wire::SetScalingParams> parseScalingFlags(std::span<const std::string> words);

// The policy and the current shape, one labelled line each, to standard
// output.
void printScaling(const wire::Scaling& s);

}  // namespace cli
