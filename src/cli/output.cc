/*
 * Writes command results to standard output and notes to standard error, and settles which
 * organisation and app a command means. Table cells, report lines and notes pass through Sanitize
 * and then RedactURLs, while JSON text and byte streams go out as they are. Long output is cut to
 * the size outputPiece gives: copyOut asks once per stream, and flushJSON stores the answer in its
 * caller's piece for later flushes.
 */
#include "cli/output.h"

#include <algorithm>
#include <cerrno>

#include "support/terminal.h"
#include "support/text.h"

namespace cli {

Table table(const std::vector<std::string>& header) {
  Table t(stdout);
  row(t, header);
  return t;
}

namespace {

template <class Cells>
void writeRow(Table& t, const Cells& cells) {
  std::string line;
  bool first = true;
  for (std::string_view cell : cells) {
    if (!first) line.push_back('\t');
    first = false;
    line += support::RedactURLs(support::Sanitize(cell));
  }
  line.push_back('\n');
  t.Write(line);
}

}  // namespace

void row(Table& t, std::initializer_list<std::string_view> cells) { writeRow(t, cells); }

void row(Table& t, const std::vector<std::string>& cells) { writeRow(t, cells); }

size_t outputPiece() {
  constexpr size_t kPiece = 256 * 1024;  // libcurl's receive buffer
  const size_t pipe = support::WidenPipe(stdout, 4 * kPiece);
  return pipe > 0 ? std::min(kPiece, pipe) : kPiece;
}

support::Result<void> copyOut(client::ResponseBody& body) {
  const size_t piece = outputPiece();
  for (;;) {
    std::string_view got = TRY(body.ReadView(piece));
    // An empty view marks the end of the stream.
    if (got.empty()) return {};
    if (!support::WriteOut(stdout, got) || std::fflush(stdout) != 0) {
      return support::Wrap("write /dev/stdout", support::Error::FromErrno(errno));
    }
  }
}

void detail::flushJSON(support::json::Writer& w, size_t& piece) {
  if (piece == 0) piece = outputPiece();
  // The last piece is usually shorter, and min keeps remove_prefix within the text: 600 KiB in
  // pieces of 256 KiB goes out as 256, 256 and 88.
  for (std::string_view text = w.Text(); !text.empty(); text.remove_prefix(std::min(piece, text.size()))) {
    support::WriteOut(stdout, text.substr(0, piece));
  }
  w.Clear();
}

support::Result<void> JSONListing::Finish(bool present) {
  // Add opens the array at the first element, so without one the writer is still empty and the
  // whole text is written here.
  if (!begun_) {
    const std::string_view text = present ? "[]\n" : "null\n";
    support::WriteOut(stdout, text);
    return {};
  }
  w_.EndArray();
  w_.Raw("\n");
  detail::flushJSON(w_, piece_);
  return {};
}

void say(const std::string& text) {
  std::string clean = support::RedactURLs(support::Sanitize(text));
  support::WriteOut(stdout, clean);
}

void sayErr(const std::string& text) {
  // Pushes out buffered output first, so that a note appears after the text that was written
  // before it.
  std::fflush(stdout);
  std::string clean = support::RedactURLs(support::Sanitize(text));
  support::WriteOut(stderr, clean);
}

support::Result<std::string> orgOf(const client::Config& cfg, const globalFlags& flags) {
  if (!flags.org.empty()) return flags.org;
  if (!cfg.UseOrg().empty()) return cfg.UseOrg();
  return support::UsageError("no organization selected; pass --org, or run: tarvolin org use <slug>");
}

support::Result<std::pair<std::string, std::string>> orgAndApp(const client::Config& cfg, const Words& words,
                                                               std::string_view usage, const globalFlags& flags) {
  // Checked before the organisation, so a missing app gives the usage line even when no
  // organisation is selected.
  if (words.empty()) return support::UsageError("usage: tarvolin " + std::string(usage));
  std::string org = TRY(orgOf(cfg, flags));
  return std::make_pair(std::move(org), words[0]);
}

std::string short_(std::string_view text) {
  if (text.size() <= 12) return std::string(text);
  return std::string(text.substr(0, 12)) + "…";
}

std::string truncate(std::string_view text, size_t width) {
  // The password goes before the cut: a cut through a URL leaves no "@" by
  // which the row's own masking would still know it.
  const std::string masked = support::RedactURLs(text);
  if (masked.size() <= width) return masked;
  // With a width of 0, the subtraction below would wrap around and keep the whole text.
  if (width == 0) return "…";
  return masked.substr(0, width - 1) + "…";
}

Words commandWords(const Words& words, size_t from) {
  // Drops one "--" at most: from 1, {"web", "--", "ls"} gives {"ls"}, and {"web", "--"} gives no
  // words.
  if (from < words.size() && words[from] == "--") from++;
  if (from >= words.size()) return {};
  return Words(words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
}

std::string joinWords(const std::vector<std::string>& words) {
  // Counts one space per word, one more than needed, so the appends below never outgrow the
  // reserved room.
  size_t size = words.size();
  for (const std::string& w : words) size += w.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < words.size(); i++) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

std::string orDash(std::string_view text) { return text.empty() ? "-" : std::string(text); }

}  // namespace cli
