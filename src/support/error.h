// Errors as values.
//
// An Error carries its full message, an optional cause (the error it wraps),
// and optional structured facts: an errno value, a cancellation kind, and a
// typed payload (the API client stores its APIError there). Questions such as
// "is there a missing file anywhere in this chain" look through every cause.
//
//   Result<std::string> ReadConfig(const std::string& path) {
//     auto bytes = ReadFile(path);
//     if (!bytes) return Wrap("reading " + path, bytes.error());
//     return *bytes;
//   }
//
// TRY(expr) evaluates a Result; on error it returns the error from the
// enclosing function, otherwise it yields the value.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace support {

// How a context ended, when an error reports that.
enum class Cancellation { kNone, kCanceled, kDeadlineExceeded };

class Error {
 public:
  // A plain error with the given message and no cause.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A system error: the message is strerror(err); Errno() answers err.
  static Error FromErrno(int err);
  // "context canceled", as an interrupt produces.
  static Error Canceled();
  // "context deadline exceeded", as a time limit produces.
  static Error DeadlineExceeded();
  // An error that carries a typed payload, found later with FindPayload<P>.
  template <class P>
  static Error WithPayload(std::string message, P payload) {
    Error e(std::move(message));
    e.payload_ = std::make_shared<const std::any>(std::move(payload));
    return e;
  }

  // The same error in a link that adds a typed payload: the message stays
  // as it is, and the cause is the error given.
  template <class P>
  static Error Marked(Error cause, P payload) {
    Error e = WithPayload(cause.Message(), std::move(payload));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // The whole text, causes included ("reading /x: no such file or directory").
  const std::string& Message() const { return message_; }
  // The wrapped error, or null.
  const Error* Cause() const { return cause_.get(); }
  // The errno value of this link (0 when it has none).
  int Errno() const { return errno_; }
  // The cancellation kind of this link.
  Cancellation CancelKind() const { return cancel_; }
  // The payload of this link, or null.
  const std::any* Payload() const { return payload_.get(); }

  friend Error Wrap(std::string_view prefix, Error cause);
  friend Error WrapAs(std::string message, Error cause);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const std::any> payload_;
  int errno_ = 0;
  Cancellation cancel_ = Cancellation::kNone;
};

// "prefix: " followed by the cause's message, with the cause kept.
Error Wrap(std::string_view prefix, Error cause);
// A wrapping error whose whole message is given (for texts where the cause's
// message does not simply end the line); the cause is kept for inspection.
Error WrapAs(std::string message, Error cause);

// printf-style formatting into a std::string.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A plain error with a printf-formatted message.
Error Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when any link of the chain is a missing-file system error (ENOENT).
bool IsNotFound(const Error& err);
// True when any link of the chain has the given errno.
bool HasErrno(const Error& err, int code);
// True when any link of the chain reports a cancelled or timed-out context.
bool IsCanceled(const Error& err);
bool IsDeadlineExceeded(const Error& err);

// The first payload of type P found along the chain, or null.
template <class P>
const P* FindPayload(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const std::any* p = e->Payload()) {
      if (const P* v = std::any_cast<P>(p)) return v;
    }
  }
  return nullptr;
}

// The payload of an error in the words of a command line: a missing or
// unknown word, an option or value that does not read. Nothing was done.
struct UsageMark {};
// A plain error with that mark, found later with IsUsageError.
inline Error UsageError(std::string message) { return Error::WithPayload(std::move(message), UsageMark{}); }
// True when any link of the chain is marked as a usage error.
inline bool IsUsageError(const Error& err) { return FindPayload<UsageMark>(err) != nullptr; }

// A value or an Error. Constructible from an Error directly, so a function
// can `return Errorf(...)` or `return Wrap(...)`.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(Error e) : Base(std::unexpect, std::move(e)) {}  // NOLINT(google-explicit-constructor)
  Result(std::unexpected<Error> e) : Base(std::move(e)) {}  // NOLINT
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Error> {
 public:
  using Base = std::expected<void, Error>;
  using Base::Base;
  Result(Error e) : Base(std::unexpect, std::move(e)) {}  // NOLINT(google-explicit-constructor)
  Result(std::unexpected<Error> e) : Base(std::move(e)) {}  // NOLINT
};

}  // namespace support

// Evaluates a Result; returns its error from the enclosing function, or yields
// its value (nothing for Result<void>).
#define TRY(...)                                                               \
  ({                                                                           \
    auto&& try_result_ = (__VA_ARGS__);                                        \
    if (!try_result_) return ::support::Error(std::move(try_result_).error()); \
    std::move(try_result_).value();                                            \
  })

// Like TRY, but wraps the error with a prefix ("prefix: inner").
#define TRY_WRAP(prefix, ...)                                                           \
  ({                                                                                    \
    auto&& try_result_ = (__VA_ARGS__);                                                 \
    if (!try_result_) return ::support::Wrap((prefix), std::move(try_result_).error()); \
    std::move(try_result_).value();                                                     \
  })
