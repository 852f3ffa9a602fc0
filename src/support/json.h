// JSON reading and writing with the program's rules.
//
// Writing: members in declared order, "<" ">" "&" written as \u003c \u003e
// \u0026, map keys ascending, two spaces per level when indented, numbers in
// their shortest round-trip form (12.5, 100, 1e+21, 1e-7).
//
// Reading: unknown keys ignored, keys matched ignoring letter case with an
// exact match preferred, null or a missing key leaves a field as it is, a
// value of the wrong kind is an error. Records are filled straight from the
// parser's events as bytes arrive; no document tree is built.
//
// A record is described once, right under its members, and the description
// drives both directions:
//
//   struct App {
//     std::string ID;
//     std::string Name;
//     int64_t Replicas = 0;
//     static constexpr auto kFields = support::json::Fields(
//         support::json::Field("id", &App::ID),
//         support::json::Field("name", &App::Name, support::json::kOmitEmpty),
//         support::json::Field("replicas", &App::Replicas));
//   };
//
//   App app;
//   TRY(support::json::DecodeString(R"({"ID":"a1"})", app));
//   std::string text = support::json::Encode(app, /*indent=*/2);
//
// Value types understood: std::string, bool, int64_t (and other integers),
// double, support::Time, std::optional<T>, support::json::List<T> (a vector
// that remembers whether it came from [] or from null/absent),
// std::vector<T>, std::map<std::string, T>, described records, and types
// written as one JSON string through a StringForm<T> specialisation.
//
// Reading null: a std::optional becomes absent, a List becomes empty and not
// present, a vector or map becomes empty; anything else is left as it was.
// A wrong kind of value ("json: cannot unmarshal string into field
// \"replicas\" of type int64") does not stop the reading: the rest of the
// value is still read and checked, and the first such error is returned.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/error.h"
#include "support/time.h"

namespace support::json {

// ---- Field rules ----

enum FieldRule : unsigned {
  kPlain = 0,
  // Left out on output when empty text, 0, false, or an empty list or map.
  kOmitEmpty = 1,
  // For std::optional fields: left out when absent (default: written as null).
  kOmitAbsent = 2,
};

template <class Record, class Member>
struct FieldDesc {
  const char* key;
  Member Record::* member;
  unsigned rules;
};

// One member of a record's description.
template <class Record, class Member>
constexpr FieldDesc<Record, Member> Field(const char* key, Member Record::* member, unsigned rules = kPlain) {
  return {key, member, rules};
}

// The whole description: a tuple of Field(...) values in output order.
template <class... F>
constexpr std::tuple<F...> Fields(F... f) {
  return std::tuple<F...>(f...);
}

// A record: a type whose static member kFields = Fields(...) describes it.
template <class T>
concept Described = requires { T::kFields; };

// A list that remembers its origin: written as [] when it was decoded from
// an array (or set with MarkPresent / given elements), as null otherwise.
template <class T>
struct List : std::vector<T> {
  using std::vector<T>::vector;
  bool present = false;  // true once decoded from an array
  bool IsNull() const { return !present && this->empty(); }
  // Makes an empty list write as [] rather than null.
  void MarkPresent() { present = true; }
  friend bool operator==(const List&, const List&) = default;
};

// A listing read one element at a time, for a listing too long to hold:
// each element is decoded into `current`, handed to `each` once the next
// one begins or the array ends, and then cleared. An element is handed out
// only while the decoding has met no error, so one that did not decode
// cleanly never is; an error from `each` stops the reading and becomes its
// outcome. Reading only: it is never written.
//
//   struct Page { Each<Task> Items; static constexpr auto kFields = ...; };
//   Page page;                             // {"items": [{...}, ...]}
//   page.Items.each = [&](Task& t) { return printRow(t); };
template <class T>
struct Each {
  std::function<Result<void>(T&)> each;
  bool present = false;  // an array was read (not null, not absent)
  size_t count = 0;      // elements handed to `each`
  T current{};
};

// Specialise for a type that travels as one JSON string (an identifier with
// a fixed text form, say):
//
//   template <> struct support::json::StringForm<UUID> {
//     static constexpr const char* kName = "UUID";      // for error messages
//     static std::string Format(const UUID& v);
//     static Result<void> Parse(std::string_view text, UUID& out);
//   };
//
// A Parse failure becomes the error of the decoding.
template <class T>
struct StringForm;

// ---- Writing ----

namespace detail {

// A growing block of text whose appends the compiler can inline: the
// writer's buffer, where one string append per token would cost more than
// the token.
class TextBuffer {
 public:
  TextBuffer() : data_(new char[kFirstRoom]), room_(kFirstRoom) {}
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void push_back(char c) {
    if (size_ == room_) grow(1);
    data_[size_++] = c;
  }
  void append(const char* p, size_t n) {
    if (n == 0) return;
    if (room_ - size_ < n) grow(n);
    std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  // Room for at least n more bytes, where they are to be written; commit
  // says how many were.
  char* room(size_t n) {
    if (room_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void commit(size_t n) { size_ += n; }

 private:
  static constexpr size_t kFirstRoom = 256;
  void grow(size_t more);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t room_;
};

}  // namespace detail

// Builds JSON text in one buffer, token by token. Commas, line breaks and
// indentation are placed by the writer; an empty object or array is
// written {} or [] even when indented.
class Writer {
 public:
  // indent: 0 for compact text, otherwise spaces per level.
  explicit Writer(int indent = 0);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  // A key quoted ahead, with ": " after it ("\"id\": "): a record's own
  // keys, which are quoted once and not for every record.
  void QuotedKey(std::string_view quoted);
  void String(std::string_view text);
  // An instant, as the string FormatRFC3339 makes.
  void Instant(const Time& t);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // Shortest text that reads back as the same double: 12.5, 100, 1e+21,
  // 1e-7 (fixed form from 1e-6 up to 1e21). Non-finite values set an error.
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Text as it is, outside the values: the line break after the last one.
  void Raw(std::string_view text) { out_.append(text); }

  // The first error met ("json: unsupported value: NaN"), if any.
  const std::optional<Error>& error() const { return error_; }
  // The text written so far (and not yet taken or cleared).
  std::string_view Text() const { return {out_.data(), out_.size()}; }
  // Forgets the text written so far, once it has been handed on.
  void Clear() { out_.clear(); }
  std::string Take();

  // From now on hands the text to `sink` in pieces of about `piece` bytes
  // as it is written, so that a long text is never held whole. The first
  // failure of `sink` becomes the writer's error; nothing more is handed on.
  void SpillTo(size_t piece, std::function<Result<void>(std::string_view)> sink);
  // Hands the rest to the sink; the writer's first error, if any.
  Result<void> Flush();

 private:
  void beforeValue();
  // A line break and the indentation of `depth` levels, after a comma when
  // `comma` is set.
  void lineBreak(size_t depth, bool comma);
  void spill();
  detail::TextBuffer out_;
  size_t piece_ = 0;
  std::function<Result<void>(std::string_view)> sink_;
  int indent_;
  struct Level {
    bool array;
    bool empty;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
  std::optional<Error> error_;
};

// Writes `text` as a JSON string literal with the program's escaping rules
// (invalid UTF-8 becomes \ufffd; U+2028/U+2029 escaped).
void AppendQuoted(std::string& out, std::string_view text);

// Encodes any supported value.
template <class T>
void Write(Writer& w, const T& value);

// Encodes a value as JSON text. Fails only for values JSON cannot express
// (a non-finite number).
template <class T>
Result<std::string> Encode(const T& value, int indent = 0);

// Encodes a value as Encode does, handing the text to `sink` in pieces of
// about `piece` bytes as it goes: for a text too long to hold whole. Fails
// as Encode does or with the first failure of `sink`, after which nothing
// more is handed on.
template <class T>
Result<void> EncodeTo(const T& value, int indent, const std::function<Result<void>(std::string_view)>& sink,
                      size_t piece = 64 * 1024);

// ---- Reading ----

// A pull source of bytes: an HTTP body, a file, a string.
class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes into buf; 0 means the end. Errors end the decode.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Decodes exactly one JSON value from the start of `src` into `out`; bytes
// after that value are not examined (the last read may have taken some of
// them from the source). A source with nothing but white space fails with
// "EOF", one that ends inside the value with "unexpected EOF"; a read error
// of the source is returned as it is. Values nested deeper than 10000
// objects and arrays fail with "exceeded max depth".
template <class T>
Result<void> Decode(Source& src, T& out);

// Decodes the whole of `text` into `out`; only white space may follow the
// value ("invalid character 'x' after top-level value"). Empty or cut-off
// text fails with "unexpected end of JSON input".
template <class T>
Result<void> DecodeString(std::string_view text, T& out);

// Decodes the whole of what `src` hands out, as DecodeString does text: for
// a text too long to hold whole, such as a large file.
template <class T>
Result<void> DecodeWhole(Source& src, T& out);

// A Source over text held in memory.
class StringSource : public Source {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view text_;
};

}  // namespace support::json

#include "support/json_impl.h"  // IWYU pragma: export
