// libcurl is opened when the first request is about to be made, not when
// the program starts: a command that sends nothing (help, completions, a
// usage error) does not pay for loading libcurl and its tree of libraries.
//
// curl_loader_posix.cc defines the libcurl functions the HTTP layer calls, each
// forwarding to the library once LoadCurl has opened it; the program is not
// linked against libcurl itself.
#pragma once

#include "support/error.h"

namespace http::detail {

// Opens libcurl and finds every function the HTTP layer calls; once per
// process, later calls return the first outcome. Until it has succeeded no
// curl_* function may be called.
support::Result<void> LoadCurl();

}  // namespace http::detail
