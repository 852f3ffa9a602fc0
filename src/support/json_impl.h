// The templates behind json.h: writing any supported value, and the typed
// decoding machinery. Include json.h, not this file.
//
// Decoding runs as a stack of frames driven by the parser's events. Each
// C++ type has one table of handlers (TypeOps) saying what a string, number,
// boolean, null, object or array does to a value of that type; a record, a
// list or a map pushes a frame that hands out the place for each member or
// element in turn, and an unknown key or a value of the wrong kind pushes a
// frame that skips to the end of the value.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/time.h"

namespace support::json {
namespace detail {

// ---- Type traits ----

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};

template <class T>
struct IsEach : std::false_type {};
template <class T>
struct IsEach<Each<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class A>
struct IsStringMap<std::map<std::string, T, std::less<std::string>, A>> : std::true_type {};
template <class T, class A>
struct IsStringMap<std::map<std::string, T, std::less<>, A>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
                  !std::is_same_v<T, wchar_t>;

template <class T>
concept HasStringForm = requires(const T& v, std::string_view text, T& out) {
  { StringForm<T>::Format(v) } -> std::convertible_to<std::string>;
  { StringForm<T>::Parse(text, out) } -> std::same_as<Result<void>>;
};

template <class F>
struct FieldMember;
template <class R, class M>
struct FieldMember<FieldDesc<R, M>> {
  using type = M;
};

template <class R, size_t I>
using FieldType = typename FieldMember<std::remove_cvref_t<decltype(std::get<I>(R::kFields))>>::type;

// The name of a type in error messages: int64, float64, []string,
// map[string]string; a record is an "object".
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (std::is_same_v<T, Time>) {
    return "time";
  } else if constexpr (HasStringForm<T>) {
    return StringForm<T>::kName;
  } else if constexpr (IsOptional<T>::value) {
    return TypeName<typename T::value_type>();
  } else if constexpr (IsList<T>::value || IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsEach<T>::value) {
    return "[]" + TypeName<decltype(T::current)>();
  } else if constexpr (IsStringMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else {
    return "object";
  }
}

// ---- Writing ----

// Go-style "empty": "", 0, false, an empty list or map, an absent optional.
template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsList<T>::value || IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else {
    return false;  // times, records and string forms are never empty
  }
}

template <class R, class M>
void WriteField(Writer& w, const R& record, const FieldDesc<R, M>& f, std::string_view quoted_key) {
  const M& v = record.*(f.member);
  if constexpr (IsOptional<M>::value) {
    if ((f.rules & (kOmitAbsent | kOmitEmpty)) != 0 && !v.has_value()) return;
  } else {
    if ((f.rules & kOmitEmpty) != 0 && IsEmptyValue(v)) return;
  }
  w.QuotedKey(quoted_key);
  Write(w, v);
}

template <class R>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(R::kFields)>>;

// A record's keys as Writer::QuotedKey takes them, quoted once.
template <class R>
const std::array<std::string, kFieldCount<R>>& QuotedKeysOf() {
  static const auto keys = [] {
    std::array<std::string, kFieldCount<R>> quoted;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((AppendQuoted(quoted[I], std::get<I>(R::kFields).key), quoted[I] += ": "), ...);
    }(std::make_index_sequence<kFieldCount<R>>());
    return quoted;
  }();
  return keys;
}

template <class R>
void WriteRecord(Writer& w, const R& record) {
  const auto& keys = QuotedKeysOf<R>();
  w.BeginObject();
  [&]<size_t... I>(std::index_sequence<I...>) {
    (WriteField(w, record, std::get<I>(R::kFields), keys[I]), ...);
  }(std::make_index_sequence<kFieldCount<R>>());
  w.EndObject();
}

// ---- Decoding ----

class Decoder;

// What each kind of JSON value does to a value of one C++ type.
struct TypeOps {
  std::string (*name)();
  void (*null)(Decoder&, void*);
  void (*boolean)(Decoder&, void*, bool);
  void (*number)(Decoder&, void*, std::string_view);  // the number's text
  void (*string)(Decoder&, void*, std::string_view);
  void (*begin_object)(Decoder&, void*);  // pushes a frame
  void (*begin_array)(Decoder&, void*);   // pushes a frame
};

// One member of a record, for decoding.
struct RecordField {
  std::string_view key;
  std::string folded;  // key with letter case folded, for the fallback match
  void* (*locate)(void* record);
  const TypeOps* ops;
};

// A record's members in declared order.
class RecordInfo {
 public:
  void Add(std::string_view key, void* (*locate)(void*), const TypeOps* ops);
  // The member a key names: an exact match first, then the first member
  // whose key equals it without regard to letter case; null for none.
  // Keys mostly come in the declared order, so the member after `last` (the
  // one the previous key named) is tried first.
  const RecordField* Find(std::string_view key, const RecordField* last = nullptr) const;

 private:
  std::vector<RecordField> fields_;
};

struct ListOps {
  void (*reset)(void* list);            // at "[": emptied and marked present
  void* (*append)(void* list);          // a new default element
  const TypeOps* elem;
  // Set for an Each: hands the element read last to its receiver and
  // clears it, before the next one is read and at the end of the array.
  Result<void> (*hand_out)(void* list) = nullptr;
};

struct MapOps {
  void* (*entry)(void* map, std::string_view key);  // the key's value, reset
  const TypeOps* elem;
};

// Parsed number text to integers and doubles, as strictly as Go's strconv:
// "1.0", "1e3" and out-of-range values are not integers.
bool ParseInt64(std::string_view text, int64_t& out);
bool ParseUint64(std::string_view text, uint64_t& out);
bool ParseDouble(std::string_view text, double& out);

// The SAX handler that fills values from the parser's events.
class Decoder {
 public:
  Decoder(void* root, const TypeOps* ops) : root_{root, ops} {}

  // Services for TypeOps.
  // Records "json: cannot unmarshal <got> into field "<path>" of type <want>"
  // unless an error is already recorded.
  void TypeError(std::string_view got, const std::string& want);
  // Records an error unless one is already recorded.
  void Fail(Error err);
  void PushRecord(void* record, const RecordInfo& info);
  void PushList(void* list, const ListOps& ops);
  void PushMap(void* map, const MapOps& ops);
  void PushSkip();

  std::optional<Error>& error() { return error_; }
  // True when the reading was stopped by an error from an Each's receiver;
  // error() holds it.
  bool stopped() const { return stopped_; }
  // True when the value nests deeper than kMaxDepth objects and arrays; the
  // parse was stopped there.
  bool tooDeep() const { return too_deep_; }
  static constexpr size_t kMaxDepth = 10000;

  // Parser events (the names and signatures RapidJSON's Reader expects).
  bool Null();
  bool Bool(bool b);
  bool Int(int);
  bool Uint(unsigned);
  bool Int64(int64_t);
  bool Uint64(uint64_t);
  bool Double(double);
  bool RawNumber(const char* text, unsigned length, bool copy);
  bool String(const char* text, unsigned length, bool copy);
  bool StartObject();
  bool Key(const char* text, unsigned length, bool copy);
  bool EndObject(unsigned members);
  bool StartArray();
  bool EndArray(unsigned elements);

 private:
  struct Slot {
    void* target;
    const TypeOps* ops;
  };
  enum class FrameKind : unsigned char { kRecord, kList, kMap, kSkip };
  struct Frame {
    FrameKind kind;
    void* target = nullptr;
    const void* info = nullptr;           // RecordInfo, ListOps or MapOps
    const RecordField* field = nullptr;  // record: the member being read
    Slot slot{nullptr, nullptr};          // record, map: the place for the next value
    size_t depth = 0;                     // skip: open objects and arrays
    std::string key;                      // map: the key being read
    bool pending = false;                 // list of an Each: an element not yet handed out
  };

  Slot next();
  bool open(bool array);
  // An Each's list frame: hands out the element read last, if any.
  void handOut(Frame& f);
  bool skipping() const { return !frames_.empty() && frames_.back().kind == FrameKind::kSkip; }
  // The text with every byte that is not valid UTF-8 replaced by U+FFFD.
  std::string_view clean(const char* text, size_t length);
  std::string path() const;

  Slot root_;
  std::vector<Frame> frames_;
  std::string scratch_;
  std::optional<Error> error_;
  size_t depth_ = 0;  // objects and arrays open
  bool too_deep_ = false;
  bool stopped_ = false;
};

template <class T>
constexpr const TypeOps* OpsOf();

template <class R, size_t I>
void* LocateField(void* record) {
  return &(static_cast<R*>(record)->*(std::get<I>(R::kFields).member));
}

template <class R>
const RecordInfo& RecordInfoOf() {
  static const RecordInfo info = [] {
    RecordInfo i;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (i.Add(std::get<I>(R::kFields).key, &LocateField<R, I>, OpsOf<FieldType<R, I>>()), ...);
    }(std::make_index_sequence<kFieldCount<R>>());
    return i;
  }();
  return info;
}

template <class L>
void ListReset(void* p) {
  auto& l = *static_cast<L*>(p);
  l.clear();
  if constexpr (IsList<L>::value) l.present = true;
}

template <class L>
void* ListAppend(void* p) {
  auto& l = *static_cast<L*>(p);
  l.emplace_back();
  return &l.back();
}

template <class L>
inline constexpr ListOps kListOps = {&ListReset<L>, &ListAppend<L>, OpsOf<typename L::value_type>()};

template <class E>
void EachReset(void* p) {
  static_cast<E*>(p)->present = true;
}

template <class E>
void* EachCurrent(void* p) {
  return &static_cast<E*>(p)->current;
}

// Keeps the room an old member's text took for the same member of a fresh
// value, when the fresh one is empty: the element after it is decoded into
// the same place without allocating again.
template <class M>
void KeepRoom(M& fresh, M& old) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (fresh.empty() && old.capacity() > fresh.capacity()) {
      old.clear();
      fresh.swap(old);
    }
  } else if constexpr (IsList<M>::value || IsVector<M>::value) {
    if (fresh.empty()) {
      old.clear();
      using Vector = std::vector<typename M::value_type, typename M::allocator_type>;
      static_cast<Vector&>(fresh).swap(static_cast<Vector&>(old));
    }
  }
}

// Makes `v` what a default T is, keeping the room its members' text took.
template <class T>
void Renew(T& v) {
  T fresh{};
  if constexpr (Described<T>) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      (KeepRoom(fresh.*(std::get<I>(T::kFields).member), v.*(std::get<I>(T::kFields).member)), ...);
    }(std::make_index_sequence<kFieldCount<T>>());
  }
  v = std::move(fresh);
}

template <class E>
Result<void> EachHandOut(void* p) {
  auto& e = *static_cast<E*>(p);
  ++e.count;
  Result<void> r = e.each(e.current);
  Renew(e.current);
  return r;
}

template <class E>
inline constexpr ListOps kEachOps = {&EachReset<E>, &EachCurrent<E>, OpsOf<decltype(E::current)>(), &EachHandOut<E>};

template <class M>
void* MapEntry(void* p, std::string_view key) {
  auto& m = *static_cast<M*>(p);
  auto it = m.try_emplace(std::string(key)).first;
  it->second = typename M::mapped_type{};
  return &it->second;
}

template <class M>
inline constexpr MapOps kMapOps = {&MapEntry<M>, OpsOf<typename M::mapped_type>()};

template <class T>
void OnNull(Decoder&, void* p) {
  T& v = *static_cast<T*>(p);
  if constexpr (IsOptional<T>::value) {
    v.reset();
  } else if constexpr (IsList<T>::value) {
    v.clear();
    v.present = false;
  } else if constexpr (IsEach<T>::value) {
    v.present = false;
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    v.clear();
  }
  // Anything else keeps its value.
}

template <class T>
void OnBool(Decoder& d, void* p, bool b) {
  if constexpr (std::is_same_v<T, bool>) {
    *static_cast<bool*>(p) = b;
  } else if constexpr (IsOptional<T>::value) {
    T& o = *static_cast<T*>(p);
    if (!o) o.emplace();
    OnBool<typename T::value_type>(d, &*o, b);
  } else {
    d.TypeError("bool", TypeName<T>());
  }
}

template <class T>
void OnNumber(Decoder& d, void* p, std::string_view text) {
  if constexpr (Integer<T>) {
    bool ok;
    T& v = *static_cast<T*>(p);
    if constexpr (std::is_signed_v<T>) {
      int64_t n = 0;
      ok = ParseInt64(text, n) && std::in_range<T>(n);
      if (ok) v = static_cast<T>(n);
    } else {
      uint64_t n = 0;
      ok = ParseUint64(text, n) && std::in_range<T>(n);
      if (ok) v = static_cast<T>(n);
    }
    if (!ok) d.TypeError("number " + std::string(text), TypeName<T>());
  } else if constexpr (std::is_floating_point_v<T>) {
    double n = 0;
    bool ok = ParseDouble(text, n);
    if constexpr (sizeof(T) < sizeof(double)) {
      ok = ok && !(n > 3.4028234663852886e38 || n < -3.4028234663852886e38);
    }
    if (ok) {
      *static_cast<T*>(p) = static_cast<T>(n);
    } else {
      d.TypeError("number " + std::string(text), TypeName<T>());
    }
  } else if constexpr (IsOptional<T>::value) {
    T& o = *static_cast<T*>(p);
    if (!o) o.emplace();
    OnNumber<typename T::value_type>(d, &*o, text);
  } else {
    d.TypeError("number", TypeName<T>());
  }
}

template <class T>
void OnString(Decoder& d, void* p, std::string_view text) {
  if constexpr (std::is_same_v<T, std::string>) {
    static_cast<std::string*>(p)->assign(text);
  } else if constexpr (std::is_same_v<T, Time>) {
    auto t = ParseRFC3339(text);
    if (t) {
      *static_cast<Time*>(p) = *t;
    } else {
      d.Fail(std::move(t).error());
    }
  } else if constexpr (HasStringForm<T>) {
    if (auto r = StringForm<T>::Parse(text, *static_cast<T*>(p)); !r) d.Fail(std::move(r).error());
  } else if constexpr (IsOptional<T>::value) {
    T& o = *static_cast<T*>(p);
    if (!o) o.emplace();
    OnString<typename T::value_type>(d, &*o, text);
  } else {
    d.TypeError("string", TypeName<T>());
  }
}

template <class T>
void OnBeginObject(Decoder& d, void* p) {
  if constexpr (Described<T>) {
    d.PushRecord(p, RecordInfoOf<T>());
  } else if constexpr (IsStringMap<T>::value) {
    d.PushMap(p, kMapOps<T>);
  } else if constexpr (IsOptional<T>::value) {
    T& o = *static_cast<T*>(p);
    if (!o) o.emplace();
    OnBeginObject<typename T::value_type>(d, &*o);
  } else {
    d.TypeError("object", TypeName<T>());
    d.PushSkip();
  }
}

template <class T>
void OnBeginArray(Decoder& d, void* p) {
  if constexpr (IsList<T>::value || IsVector<T>::value) {
    d.PushList(p, kListOps<T>);
  } else if constexpr (IsEach<T>::value) {
    d.PushList(p, kEachOps<T>);
  } else if constexpr (IsOptional<T>::value) {
    T& o = *static_cast<T*>(p);
    if (!o) o.emplace();
    OnBeginArray<typename T::value_type>(d, &*o);
  } else {
    d.TypeError("array", TypeName<T>());
    d.PushSkip();
  }
}

template <class T>
inline constexpr TypeOps kOps = {&TypeName<T>, &OnNull<T>,        &OnBool<T>,      &OnNumber<T>,
                                 &OnString<T>, &OnBeginObject<T>, &OnBeginArray<T>};

template <class T>
constexpr const TypeOps* OpsOf() {
  static_assert(std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_same_v<T, Time> ||
                    HasStringForm<T> || IsOptional<T>::value || IsList<T>::value || IsVector<T>::value ||
                    IsEach<T>::value || IsStringMap<T>::value || Described<T>,
                "support::json cannot read this type");
  return &kOps<T>;
}

// Reads one value from `src` into the value at `out`. With `whole` the
// source must hold nothing else but white space.
Result<void> DecodeValue(Source& src, void* out, const TypeOps* ops, bool whole);

}  // namespace detail

template <class T>
void Write(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.String(value);
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    w.String(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(value);
  } else if constexpr (detail::Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(value);
    } else {
      w.Uint(value);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Time>) {
    w.Instant(value);
  } else if constexpr (detail::HasStringForm<T>) {
    w.String(StringForm<T>::Format(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.has_value()) {
      Write(w, *value);
    } else {
      w.Null();
    }
  } else if constexpr (detail::IsList<T>::value || detail::IsVector<T>::value) {
    if constexpr (detail::IsList<T>::value) {
      if (value.IsNull()) {
        w.Null();
        return;
      }
    }
    w.BeginArray();
    for (const auto& e : value) Write(w, e);
    w.EndArray();
  } else if constexpr (detail::IsStringMap<T>::value) {
    // std::map orders std::string keys by bytes, as the output wants.
    w.BeginObject();
    for (const auto& [k, v] : value) {
      w.Key(k);
      Write(w, v);
    }
    w.EndObject();
  } else if constexpr (Described<T>) {
    detail::WriteRecord(w, value);
  } else {
    static_assert(Described<T>, "support::json cannot write this type");
  }
}

template <class T>
Result<std::string> Encode(const T& value, int indent) {
  Writer w(indent);
  Write(w, value);
  if (w.error()) return *w.error();
  return w.Take();
}

template <class T>
Result<void> EncodeTo(const T& value, int indent, const std::function<Result<void>(std::string_view)>& sink,
                      size_t piece) {
  Writer w(indent);
  w.SpillTo(piece, sink);
  Write(w, value);
  return w.Flush();
}

template <class T>
Result<void> Decode(Source& src, T& out) {
  return detail::DecodeValue(src, &out, detail::OpsOf<T>(), /*whole=*/false);
}

template <class T>
Result<void> DecodeString(std::string_view text, T& out) {
  StringSource src(text);
  return DecodeWhole(src, out);
}

template <class T>
Result<void> DecodeWhole(Source& src, T& out) {
  return detail::DecodeValue(src, &out, detail::OpsOf<T>(), /*whole=*/true);
}

}  // namespace support::json
