#pragma once
// A small strict JSON reader and writer for the program's own files and its control socket: objects keep
// their members in order, numbers are whole (up to 2^53 either way), strings are UTF-8. Whatever it does not
// take (a duplicate key, a fraction, a stray comma, bad UTF-8, nesting deeper than 64) is refused with the
// line and column where the text went wrong.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/Exceptions.h"

struct TJsonPosition {
  int Line = 1;
  int Column = 1;  // counted in bytes from 1
  std::string Text() const;  // "line 3, column 12"
};

// A text that is not such JSON, or a value not of the kind asked for; the message starts with where.
class EJsonError : public Exception {
 public:
  EJsonError(const TJsonPosition& where, const std::string& what);
  TJsonPosition Where;
  std::string What;  // the message without the position
};

class TJson {
 public:
  enum class TKind { Null, Bool, Number, String, Array, Object };
  static constexpr int MaxDepth = 64;
  static constexpr int64_t MaxWholeNumber = int64_t(1) << 53;

  TJson() = default;
  TJson(std::nullptr_t) {}
  TJson(bool value) : kind_(TKind::Bool), bool_(value) {}
  TJson(int value) : TJson(int64_t(value)) {}
  TJson(int64_t value) : kind_(TKind::Number), number_(value) {}
  TJson(const char* value) : TJson(std::string(value)) {}
  TJson(std::string value) : kind_(TKind::String), string_(std::move(value)) {}
  static TJson Array() { return TJson(TKind::Array); }
  static TJson Object() { return TJson(TKind::Object); }

  // The whole text must be one value, with blanks around it at most.
  static TJson Parse(std::string_view text);

  TKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == TKind::Null; }
  const TJsonPosition& Where() const { return where_; }

  // The value as a kind; raises EJsonError at the value's position when it is of another kind.
  bool AsBool(std::string_view what) const;
  int64_t AsNumber(std::string_view what) const;
  // A number within low..high.
  int64_t AsNumber(std::string_view what, int64_t low, int64_t high) const;
  const std::string& AsString(std::string_view what) const;
  const std::vector<TJson>& AsArray(std::string_view what) const;
  const std::vector<std::pair<std::string, TJson>>& AsObject(std::string_view what) const;

  // An object's member; null when there is none (or this is no object).
  const TJson* Find(std::string_view key) const;

  // Building.
  TJson& Add(std::string key, TJson value);  // an object's member, appended
  TJson& Push(TJson value);                  // an array's item, appended

  // Compact, on one line, no blank outside strings; and for files people read: one member per line, an
  // array of numbers or strings on one line, indented by two.
  std::string Dump() const;
  std::string DumpReadable() const;

  bool operator==(const TJson& other) const;

 private:
  explicit TJson(TKind kind) : kind_(kind) {}
  friend class TJsonParser;
  void DumpTo(std::string& out, bool readable, int depth) const;
  [[noreturn]] void WrongKind(std::string_view what, const char* expected) const;

  TKind kind_ = TKind::Null;
  bool bool_ = false;
  int64_t number_ = 0;
  std::string string_;
  std::vector<TJson> items_;
  std::vector<std::pair<std::string, TJson>> members_;
  TJsonPosition where_;
};

// A string as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text);
