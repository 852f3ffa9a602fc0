// The template catalog and installs: list the one-click templates of the
// installation, and install one as new apps of an organisation, answering
// its questions from --set and --ask.
//
//   tarvolin catalog
//   tarvolin install wordpress blog --set site_title=Notes --ask admin_password
#pragma once

#include <string>
#include <string_view>

#include "cli/invocation.h"

namespace cli {

// catalog: the templates; needs no organisation.
support::Result<void> catalog(Invocation& in);
// install TEMPLATE SLUG [--set NAME=VALUE]... [--ask NAME]...
support::Result<void> install(Invocation& in);

// A template's variable name: trimmed, with the "$$cap_" prefix added unless
// it is there already ("site_title" and "$$cap_site_title" both give
// "$$cap_site_title").
std::string templateVariable(std::string_view name);

}  // namespace cli
