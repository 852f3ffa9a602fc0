/*
 * Builds error values and searches their chains. Wrapping copies the cause's text into the new
 * message but leaves its errno and cancellation kind on the inner link, so the questions at the
 * end walk from the outermost error through each Cause(). Causes are shared and const, which lets
 * copies of an error hold the same chain.
 */
#include "support/error.h"

#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>

namespace support {

Error Error::FromErrno(int err) {
  // System messages read like the rest of ours: lower-case first letter.
  std::string text = std::strerror(err);
  // "No such file" becomes "no such file", while a text opening with two capitals, such as an
  // acronym, is left alone.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  Error e(std::move(text));
  e.errno_ = err;
  return e;
}

Error Error::Canceled() {
  Error e("context canceled");
  e.cancel_ = Cancellation::kCanceled;
  return e;
}

Error Error::DeadlineExceeded() {
  Error e("context deadline exceeded");
  e.cancel_ = Cancellation::kDeadlineExceeded;
  return e;
}

Error Wrap(std::string_view prefix, Error cause) {
  std::string message;
  message.reserve(prefix.size() + 2 + cause.Message().size());
  message.append(prefix).append(": ").append(cause.Message());
  // The message is complete before the cause is moved away, as it is built from the cause's text.
  return WrapAs(std::move(message), std::move(cause));
}

Error WrapAs(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

static std::string vformat(const char* format, va_list args) {
  // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // The extra 1 is the terminator: for "abc" n is 3, and the null lands on the string's own.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

Error Errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return Error(std::move(out));
}

bool HasErrno(const Error& err, int code) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // A link without an errno answers 0, so a code of 0 would match it.
    if (e->Errno() == code) return true;
  }
  return false;
}

bool IsNotFound(const Error& err) { return HasErrno(err, ENOENT); }

bool IsCanceled(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // A passed deadline is a different kind and does not count here.
    if (e->CancelKind() == Cancellation::kCanceled) return true;
  }
  return false;
}

bool IsDeadlineExceeded(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->CancelKind() == Cancellation::kDeadlineExceeded) return true;
  }
  return false;
}

}  // namespace support
