/*
 * Turns the words of a command line into an enrolment and reports what came of it. One declaration
 * of the flags, bound to an EnrollOptions, serves the parser, the usage text and the list of names
 * alike. A run parses the words, falls back to the hostname for a blank name, hands the options to
 * Enroll and writes the report last, so a failed step leaves the output stream without one.
 */
#include "node/attach_node.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "node/enroll.h"
#include "node/flag_set.h"
#include "support/terminal.h"
#include "support/text.h"

namespace nodeagent {

using support::Error;
using support::Result;

namespace {

constexpr char kUsageHeader[] =
    "tarvolin attach-node — attach this machine to a Tarvolin installation.\n"
    "\n"
    "Run this on the machine being attached, with a token minted by the organisation\n"
    "that will own it.\n"
    "\n"
    "  tarvolin attach-node \\\n"
    "      --token tvn_enr_7Hq2... --api https://tarvolin.example.com \\\n"
    "      --address 10.0.0.11 --cpu 4000 --memory 8192 --storage 100\n"
    "\n"
    "The capacity numbers are what the platform may use, not what the machine has.\n"
    "They are declared because those are different numbers and the second one is your\n"
    "decision.\n"
    "\n"
    "Flags:\n";

// Declares the flags of attach-node over `opts`, in their declared order.
void declareFlags(FlagSet& flags, EnrollOptions& opts) {
  // The flags hold pointers into `opts`, so it has to stay alive and in place while `flags` is
  // parsed. "(required)" is help text; the check itself is EnrollOptions::Validate, which Enroll
  // runs first.
  wire::EnrollRequest& req = opts.Request;
  flags.String(&req.Token, "token", "", "the one-time enrollment token (required)");
  flags.String(&opts.APIURL, "api", "", "the control plane's API base URL (required)");
  flags.String(&req.Name, "name", "", "what to call this host (defaults to its hostname)");
  flags.String(&req.Address, "address", "", "where this host is reached (required)");
  flags.Int(&req.CPUMillicores, "cpu", 0, "millicores the platform may use (required)");
  flags.Int(&req.MemoryMiB, "memory", 0, "MiB the platform may use (required)");
  flags.Int(&req.StorageGiB, "storage", 0, "GiB the platform may use");
  flags.Int(&req.MaxWorkloads, "max-workloads", 0, "cap on workloads placed here; 0 means the default of 100");
  flags.String(&opts.StateDir, "state-dir", "/var/lib/tarvolin/node", "where this host's keys live");
  flags.usage_header = kUsageHeader;
}

Result<std::string> hostName() {
  // gethostname need not terminate a name it cuts short, so it is given one byte less than the
  // zeroed buffer: with Linux's limit of 64, that is 65 of 66 bytes, and the last zero ends the
  // string.
  char buf[HOST_NAME_MAX + 2] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return Error::FromErrno(errno);
  return std::string(buf);
}

}  // namespace

std::string attachNodeUsage() {
  FlagSet flags("attach-node");
  EnrollOptions opts;
  declareFlags(flags, opts);
  return flags.Usage();
}

std::vector<std::string> attachNodeFlagNames() {
  FlagSet flags("attach-node");
  EnrollOptions opts;
  declareFlags(flags, opts);
  return flags.Names();
}

Result<void> attachNode(const support::Context& ctx, const std::vector<std::string>& words,
                        const http::ClientConfig& http) {
  return attachNodeTo(ctx, words, http, stdout, stderr);
}

Result<void> attachNodeTo(const support::Context& ctx, const std::vector<std::string>& words,
                          const http::ClientConfig& http, std::FILE* out, std::FILE* err) {
  FlagSet flags("attach-node");
  EnrollOptions opts;
  declareFlags(flags, opts);
  TRY(flags.Parse(words, err));
  opts.HTTPClient = http;

  // A name of blanks counts as not given. The hostname has to be in place before Enroll, which
  // refuses a blank name and prepares the identity under this one.
  if (support::TrimSpace(opts.Request.Name).empty()) {
    opts.Request.Name = TRY_WRAP("this machine has no name and did not report a hostname", hostName());
  }

  auto [record, created] = TRY_WRAP("attach-node", Enroll(ctx, opts));

  // The folder is the user's word, shown escaped like every other outside text.
  const std::string state_dir = support::Sanitize(opts.StateDir);
  // The note goes to `err`, so that `out` carries nothing but the report.
  if (!created) support::WriteOut(err, "using the identity already in " + state_dir + "\n");
  std::string report = "This machine is attached.\n\n";
  // The name is the control plane's answer, hence the escaping; the two ids were formatted here
  // from UUID values.
  report += "  host   " + support::Sanitize(record.NodeName) + "\n";
  report += "  node   " + record.NodeID + "\n";
  report += "  org    " + record.OrgID + "\n\n";
  report += "Its keys are in " + state_dir + " and its private halves have not left it.\n\n";
  report += "Next, start the agent, which runs what the installation places here:\n\n";
  report += "  systemctl enable --now tarvolin-node\n";
  support::WriteOut(out, report);
  std::fflush(err);
  std::fflush(out);
  return {};
}

}  // namespace nodeagent
