// Helpers every command uses to talk to the person at the terminal: aligned
// tables, indented JSON, one-line reports, the organisation-and-app rule and
// the shorteners for table cells.
//
//   auto t = table({"SLUG", "STATE"});
//   for (const auto& a : apps) row(t, {a.Slug, state(a)});
//   return t.Flush();
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/flags.h"
#include "client/client.h"
#include "client/config.h"
#include "support/error.h"
#include "support/json.h"
#include "support/tabwriter.h"
#include "support/terminal.h"

namespace cli {

// A tab-aligned table over standard output (padding 3, cells left-aligned).
using Table = support::TabWriter;

// Makes a table writer whose first row is the header.
Table table(const std::vector<std::string>& header);
// Writes one row. Control characters in cells (other than tab and line
// break) are shown escaped, so a server's text cannot drive the terminal,
// and the password of a URL in a cell is replaced (support::RedactURLs).
void row(Table& t, std::initializer_list<std::string_view> cells);
void row(Table& t, const std::vector<std::string>& cells);

// The value's JSON text, two spaces per level, or "encoding as JSON: %w".
template <class T>
support::Result<std::string> marshalIndent(const T& value) {
  auto text = support::json::Encode(value, 2);
  if (!text) return support::Wrap("encoding as JSON", text.error());
  return text;
}

namespace detail {
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<support::json::List<T>> : std::true_type {};

// Hands the writer's text to standard output, in writes of at most
// `piece` bytes; a `piece` of 0 is first set to what a write may hold
// (outputPiece).
void flushJSON(support::json::Writer& w, size_t& piece);
}  // namespace detail

// Writes the value as indented JSON and a line break to standard output;
// writes nothing when it cannot be encoded. A listing is written element by
// element in pieces, so a long one is never held whole as text.
template <class T>
support::Result<void> printJSON(const T& value);

// Prints a listing exactly as printJSON prints a List, taking its elements
// one at a time as they arrive, for a listing too long to hold:
//
//   JSONListing out;
//   bool present = TRY(api.EachTask(ctx, org, app, [&](wire::Task& t) { return out.Add(t); }));
//   return out.Finish(present);
//
// The text is held until it reaches 1 MiB, so a shorter listing is written
// whole or, when its reading fails, not at all; a longer one goes out in
// pieces as it is made, and Started() then tells that some of it has.
class JSONListing {
 public:
  template <class T>
  support::Result<void> Add(const T& item) {
    if (!begun_) {
      w_.BeginArray();
      begun_ = true;
    }
    support::json::Write(w_, item);
    // Records decoded from JSON always encode; an error here means an item
    // held a value JSON cannot express.
    if (w_.error()) {
      return support::Wrap(started_ ? "encoding as JSON (output is incomplete)" : "encoding as JSON", *w_.error());
    }
    if (w_.Text().size() >= (started_ ? kPiece : kHeld)) {
      detail::flushJSON(w_, piece_);
      started_ = true;
    }
    return {};
  }
  // Ends the text: [] for a present list with no elements, null for none.
  support::Result<void> Finish(bool present);
  bool Started() const { return started_; }

 private:
  static constexpr size_t kHeld = 1u << 20;
  static constexpr size_t kPiece = 256u << 10;
  support::json::Writer w_{2};
  size_t piece_ = 0;      // the largest write, once known
  bool begun_ = false;    // the array is open
  bool started_ = false;  // some text has been written
};

// Prints a listing read item by item with JSONListing: `read` hands each
// item to the function it is given, and tells whether the answer held a
// list. A failure after some of the text went out says so.
//
//   return printEach([&](auto add) { return api.EachTask(ctx, org, app, add); });
template <class Read>
support::Result<void> printEach(Read read) {
  JSONListing out;
  auto present = read([&out](const auto& item) { return out.Add(item); });
  if (!present) return out.Started() ? support::Wrap("output is incomplete", present.error()) : present.error();
  return out.Finish(*present);
}

template <class T>
support::Result<void> printJSON(const T& value) {
  if constexpr (detail::IsList<T>::value) {
    JSONListing out;
    for (const auto& item : value) TRY(out.Add(item));
    return out.Finish(!value.IsNull());
  }
  std::string text = TRY(marshalIndent(value));
  text.push_back('\n');
  support::WriteOut(stdout, text);
  return {};
}

// Copies a byte stream (logs, task output) to standard output unchanged as
// it arrives, flushing each piece so a line shows at once. Fails with the
// stream's error or "write /dev/stdout: %w".
support::Result<void> copyOut(client::ResponseBody& body);

// The largest write a long output makes: 256 KiB, or what standard output
// holds when it is a smaller pipe, so that a write never sleeps half done
// while the socket waits unread. A pipe is first asked to hold four such
// writes, so that the reader at its other end has the next ones while this
// side reads the socket.
size_t outputPiece();

// The payload of the error that ends a watch whose build or task ended
// failed or cancelled (TARVOLIN_EXIT_CODES=detailed gives it a status).
struct WorkFailed {};
inline support::Error workFailed(std::string message) {
  return support::Error::WithPayload(std::move(message), WorkFailed{});
}

// Writes a report line (or lines) to standard output, with control
// characters from outside text shown escaped and the password of any URL
// in it replaced (support::RedactURLs).
void say(const std::string& text);
// The same for standard error (progress lines, notes).
void sayErr(const std::string& text);

// The organisation (from --org, else TARVOLIN_ORG, else the stored
// default) and the first
// remaining word (the app). Fails with "usage: tarvolin <usage>" when there
// are no words.
support::Result<std::pair<std::string, std::string>> orgAndApp(const client::Config& cfg, const Words& words,
                                                               std::string_view usage, const globalFlags& flags);
// The organisation alone: --org, else TARVOLIN_ORG, else the stored
// default, else the error
// "no organization selected; pass --org, or run: tarvolin org use <slug>".
support::Result<std::string> orgOf(const client::Config& cfg, const globalFlags& flags);

// A text longer than 12 bytes becomes its first 12 bytes and "…".
std::string short_(std::string_view text);
// A text longer than `width` bytes becomes its first width-1 bytes and "…",
// the password of any URL in it replaced first (support::RedactURLs).
std::string truncate(std::string_view text, size_t width);
// The words from `from` on, without one leading "--": the command of
// `run`, `ps set` and the like.
Words commandWords(const Words& words, size_t from);
// The words joined by single spaces.
std::string joinWords(const std::vector<std::string>& words);

// "-" for the empty text.
std::string orDash(std::string_view text);

}  // namespace cli
