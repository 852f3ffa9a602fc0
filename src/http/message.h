// The pieces of an HTTP message that every transport shares: the checks
// of a request's header fields, the reading of response header lines, and
// the error of a failed exchange.
#pragma once

#include <string>
#include <string_view>

#include "http/transport.h"
#include "support/error.h"

namespace http::detail {

// Compares ASCII text without regard to letter case.
bool EqualFold(std::string_view a, std::string_view b);

// Fails when a header field name is not a token or a value holds a control
// character other than the tab: a line break in a value (a token from a
// hostile answer, say) would add header fields of its own.
support::Result<void> CheckHeaders(const Request& req);

// Whether the request sets the named header field.
bool HasHeader(const Request& req, std::string_view name);

// Adds one header line of a response, without its line break, to `h`: a
// "Name: value" field, or an obsolete folded continuation of the last one.
// Lines of neither form are ignored.
void AddHeaderLine(Header& h, std::string_view line);

// An error of the exchange itself, carrying TransportFailure.
support::Error TransportError(std::string message);

}  // namespace http::detail
