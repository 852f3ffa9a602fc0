// What main writes on standard error for the error that ends a run: the
// one place that turns an error into text.
//
// As text, the default: "error: " and the message, then the sign-in hint
// when the server refused the token. With TARVOLIN_ERROR_FORMAT=json, one
// JSON object on one line in their place, built from the facts the error's
// chain carries (the API's refusal, the approval it waits for):
//
//   {"error":{"message":"no such app","status":404,"code":"not_found","exit_status":4}}
//
// A member without a value is left out; exit_status is always there.
// Every text in it is shown as the error line shows text: control
// characters escaped, each URL without its password.
#pragma once

#include <string>

#include "support/error.h"

namespace cli {

// The text for standard error when `err` ends the run with `exit_status`:
// the lines, or with `json` the object and a line break.
std::string ErrorReport(const support::Error& err, int exit_status, bool json);

}  // namespace cli
