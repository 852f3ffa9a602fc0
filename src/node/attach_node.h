// attach-node: make this machine a host of an installation.
//
//   tarvolin attach-node --token TOKEN --api URL --address ADDR --cpu N --memory N
//
// It reads no client configuration. The identity is created (or reused) in
// the state directory, the machine is enrolled, node.json is written, and a
// summary goes to standard output.
//
// This header is the way into src/node (Linux only; on Windows
// cli/attach_node_windows.cc answers in its place). The folder's namespaces
// and files:
//   nodeagent  the command and what it drives: attach_node (flags, steps,
//              summary), flag_set (the flag parser), enroll (the exchange
//              with the control plane), record (node.json), provider (the
//              cloud provider from DMI), state_file (how every file of the
//              state directory is written)
//   nodeid     the identity and its key files: nodeid
//   crypto     OpenSSL ownership and errors: ossl; the X25519 delivery key:
//              delivery
// The enrolment's request and answer, and their UUIDs, are wire's
// (wire/enroll.h, wire/uuid.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "http/transport.h"
#include "support/context.h"
#include "support/error.h"

namespace nodeagent {

// The command, with the words after "attach-node"; the enrolment's HTTP
// client is set up as `http` says (the extra roots and the trace of the
// program's settings).
support::Result<void> attachNode(const support::Context& ctx, const std::vector<std::string>& words,
                                 const http::ClientConfig& http);

// The same, writing to the given streams instead of stdout and stderr.
support::Result<void> attachNodeTo(const support::Context& ctx, const std::vector<std::string>& words,
                                   const http::ClientConfig& http, std::FILE* out, std::FILE* err);

// The usage text that help and flag failures print: the introduction, then
// the flag listing.
std::string attachNodeUsage();

// The names of the flags of attach-node, without dashes, in declared order.
// Every one takes a value.
std::vector<std::string> attachNodeFlagNames();

}  // namespace nodeagent
