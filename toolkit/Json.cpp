/*
 * Reads JSON text into TJson values and writes them back out. TJsonParser walks the text once with
 * one cursor, keeping the current line and the offset where that line began, so every value and
 * every error carries a line and column. Value dispatches on the first character to Object, Array,
 * String, Number or Word, and each nested call passes depth + 1 so nesting stays under MaxDepth.
 * The As accessors check a value's kind and report a mismatch at the position the parser stored in
 * that value. DumpTo writes either compactly or indented by two spaces per level, and JsonQuoted
 * escapes strings for both forms.
 */
#include "toolkit/Json.h"

#include <cstdio>

std::string TJsonPosition::Text() const {
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}

EJsonError::EJsonError(const TJsonPosition& where, const std::string& what)
    : Exception(where.Text() + ": " + what), Where(where), What(what) {}

class TJsonParser {
 public:
  explicit TJsonParser(std::string_view text) : text_(text) {}

  // Blanks are skipped on both sides, so "  7\n" parses, while "7 8" fails at the 8 with more text
  // after the value.
  TJson Document() {
    Blanks();
    TJson value = Value(0);
    Blanks();
    if (at_ < text_.size()) Fail("more text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { throw EJsonError(Here(), what); }
  // The column counts bytes since the last newline, so a multibyte UTF-8 character moves it on by
  // two to four.
  TJsonPosition Here() const { return {line_, int(at_ - lineStart_) + 1}; }
  bool End() const { return at_ >= text_.size(); }
  // Returning '\0' at the end lets callers compare against a wanted character without checking for
  // the end first.
  char Peek() const { return End() ? '\0' : text_[at_]; }

  // Only space, tab, CR and LF count as blanks. Each LF adds a line and moves lineStart_ past it,
  // so the column starts again at 1.
  void Blanks() {
    while (!End()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        lineStart_ = ++at_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else {
        break;
      }
    }
  }

  void Expect(char c, const char* what) {
    if (Peek() != c) Fail(std::string("expected ") + what);
    ++at_;
  }

  // The depth check comes before anything is read, so a value inside 64 enclosing arrays or
  // objects fails at its own position. The position is taken before reading and stored into the
  // value; the accessors later report a wrong kind there.
  TJson Value(int depth) {
    if (depth >= TJson::MaxDepth) Fail("nested deeper than " + std::to_string(TJson::MaxDepth) + " levels");
    const TJsonPosition where = Here();
    TJson value;
    switch (Peek()) {
      case '{':
        value = Object(depth);
        break;
      case '[':
        value = Array(depth);
        break;
      case '"':
        value = TJson(String());
        break;
      case 't':
        Word("true");
        value = TJson(true);
        break;
      case 'f':
        Word("false");
        value = TJson(false);
        break;
      case 'n':
        Word("null");
        // null leaves value as the default-constructed Null.
        break;
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) {
          value = TJson(Number());
          break;
        }
        Fail(End() ? "the text ends where a value should be" : "expected a value");
    }
    value.where_ = where;
    return value;
  }

  void Word(std::string_view word) {
    // Only a prefix check. "trueish" takes "true" here and then fails afterwards at the 'i'.
    if (text_.substr(at_, word.size()) != word) Fail("expected a value");
    at_ += word.size();
  }

  // Each digit is bounded right after it is added, so the int64 never overflows: just below 2^53
  // (about 9.0e15), one more digit gives at most about 9.0e16. The too-large error is raised at
  // the number's start, not at the cursor.
  int64_t Number() {
    const TJsonPosition where = Here();
    const bool negative = Peek() == '-';
    if (negative) ++at_;
    if (!(Peek() >= '0' && Peek() <= '9')) Fail("expected a digit");
    // A 0 followed by another digit is refused, so "0" and "-0" parse but "01" does not.
    if (Peek() == '0' && at_ + 1 < text_.size() && text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9')
      Fail("a number does not start with 0");
    int64_t magnitude = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      magnitude = magnitude * 10 + (text_[at_] - '0');
      if (magnitude > TJson::MaxWholeNumber) throw EJsonError(where, "the number is too large");
      ++at_;
    }
    // A fraction or exponent is refused outright rather than truncated.
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') Fail("only whole numbers are taken");
    return negative ? -magnitude : magnitude;
  }

  // Four hex digits after "\u".
  unsigned Hex4() {
    // Builds the code most significant digit first: "00E9" gives ((0*16+0)*16+14)*16+9 = 233.
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Peek();
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = unsigned(c - 'A' + 10);
      else
        Fail("expected four hex digits after \\u");
      code = code * 16 + digit;
      ++at_;
    }
    return code;
  }

  // Encodes a code point as one to four bytes, choosing the length by range. 233 is below 0x800,
  // so it becomes 0xC0|(233>>6) = 0xC3, then 0x80|(233&0x3F) = 0xA9.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }

  // One UTF-8 character as it stands in the text; refuses overlong forms, surrogates and codes past U+10FFFF.
  void Utf8(std::string& out) {
    // The lead byte fixes how many continuation bytes follow. 0x80 to 0xC1 and 0xF5 to 0xFF are
    // refused at once, because they never start a valid character.
    const auto lead = static_cast<unsigned char>(text_[at_]);
    int more;
    unsigned code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      code = lead & 0x07;
    } else {
      Fail("not UTF-8");
    }
    // The last continuation byte, at at_ + more, must lie inside the text.
    if (at_ + size_t(more) >= text_.size()) Fail("not UTF-8");
    for (int i = 1; i <= more; ++i) {
      const auto c = static_cast<unsigned char>(text_[at_ + i]);
      if ((c & 0xC0) != 0x80) Fail("not UTF-8");
      code = (code << 6) | (c & 0x3F);
    }
    // Each length has a smallest code it may carry. For example, E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong.
    const unsigned lowest[] = {0, 0x80, 0x800, 0x10000};
    if (code < lowest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) Fail("not UTF-8");
    // The validated bytes are copied as they stand, not re-encoded.
    out.append(text_.substr(at_, size_t(more) + 1));
    at_ += size_t(more) + 1;
  }

  // Called with the cursor on the opening quote. Plain ASCII bytes are copied, bytes from 0x80 go
  // through Utf8, and backslash escapes are decoded.
  std::string String() {
    Expect('"', "a string");
    std::string out;
    for (;;) {
      if (End()) Fail("the string is not closed");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control character in a string");
      if (static_cast<unsigned char>(c) >= 0x80) {
        Utf8(out);
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += c;
        continue;
      }
      // When the text ends right after the backslash, Peek gives '\0', which falls to the
      // unknown-escape branch.
      const char e = Peek();
      ++at_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = Hex4();
          if (code >= 0xDC00 && code <= 0xDFFF) Fail("a lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(at_, 2) != "\\u") Fail("a high surrogate without its low one");
            at_ += 2;
            const unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a high surrogate without its low one");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          // Steps back onto the escape letter so the error's column points at it.
          --at_;
          Fail("an unknown escape in a string");
      }
    }
  }

  // Called with the cursor on '['. An empty array is taken before the loop, so "[]" passes. "[1,]"
  // fails, because after the comma Value finds ']' and expects a value.
  TJson Array(int depth) {
    TJson array = TJson::Array();
    ++at_;
    Blanks();
    if (Peek() == ']') {
      ++at_;
      return array;
    }
    for (;;) {
      Blanks();
      array.items_.push_back(Value(depth + 1));
      Blanks();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      Expect(']', "',' or ']'");
      return array;
    }
  }

  // Same shape as Array. Each key is looked up among the members read so far, and a duplicate is
  // reported at the repeated key's opening quote.
  TJson Object(int depth) {
    TJson object = TJson::Object();
    ++at_;
    Blanks();
    if (Peek() == '}') {
      ++at_;
      return object;
    }
    for (;;) {
      Blanks();
      const TJsonPosition where = Here();
      if (Peek() != '"') Fail("expected a member's name in quotes");
      std::string key = String();
      if (object.Find(key)) throw EJsonError(where, "\"" + key + "\" is given twice");
      Blanks();
      Expect(':', "':'");
      Blanks();
      object.members_.emplace_back(std::move(key), Value(depth + 1));
      Blanks();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      Expect('}', "',' or '}'");
      return object;
    }
  }

  // A borrowed view, so the text must outlive the parser; Parse meets this by parsing within the
  // one call.
  std::string_view text_;
  size_t at_ = 0;
  size_t lineStart_ = 0;
  int line_ = 1;
};

TJson TJson::Parse(std::string_view text) { return TJsonParser(text).Document(); }

void TJson::WrongKind(std::string_view what, const char* expected) const {
  throw EJsonError(where_, std::string(what) + " must be " + expected);
}

bool TJson::AsBool(std::string_view what) const {
  if (kind_ != TKind::Bool) WrongKind(what, "true or false");
  return bool_;
}

int64_t TJson::AsNumber(std::string_view what) const {
  if (kind_ != TKind::Number) WrongKind(what, "a whole number");
  return number_;
}

// Both bounds are inclusive. With low 1 and high 10, 10 passes and 11 fails with "... must lie
// within 1 to 10, not 11".
int64_t TJson::AsNumber(std::string_view what, int64_t low, int64_t high) const {
  const int64_t n = AsNumber(what);
  if (n < low || n > high)
    throw EJsonError(where_, std::string(what) + " must lie within " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not " + std::to_string(n));
  return n;
}

const std::string& TJson::AsString(std::string_view what) const {
  if (kind_ != TKind::String) WrongKind(what, "a string");
  return string_;
}

const std::vector<TJson>& TJson::AsArray(std::string_view what) const {
  if (kind_ != TKind::Array) WrongKind(what, "an array");
  return items_;
}

const std::vector<std::pair<std::string, TJson>>& TJson::AsObject(std::string_view what) const {
  if (kind_ != TKind::Object) WrongKind(what, "an object");
  return members_;
}

// A linear search in member order; the first match wins.
const TJson* TJson::Find(std::string_view key) const {
  for (auto& [name, value] : members_)
    if (name == key) return &value;
  return nullptr;
}

// Makes the value an object whatever it was, and returns itself for chaining, as in
// TJson().Add("a", 1).Add("b", 2).
TJson& TJson::Add(std::string key, TJson value) {
  kind_ = TKind::Object;
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

TJson& TJson::Push(TJson value) {
  kind_ = TKind::Array;
  items_.push_back(std::move(value));
  return *this;
}

// Members compare in order, so {"a":1,"b":2} and {"b":2,"a":1} are unequal. Positions are not
// compared.
bool TJson::operator==(const TJson& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case TKind::Null: return true;
    case TKind::Bool: return bool_ == o.bool_;
    case TKind::Number: return number_ == o.number_;
    case TKind::String: return string_ == o.string_;
    case TKind::Array: return items_ == o.items_;
    case TKind::Object: return members_ == o.members_;
  }
  return false;
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void TJson::DumpTo(std::string& out, bool readable, int depth) const {
  // indent opens a child line one level in and close returns to this level, at two spaces per
  // level. Both are empty when compact.
  const std::string indent = readable ? "\n" + std::string(size_t(2 * (depth + 1)), ' ') : "";
  const std::string close = readable ? "\n" + std::string(size_t(2 * depth), ' ') : "";
  switch (kind_) {
    case TKind::Null: out += "null"; return;
    case TKind::Bool: out += bool_ ? "true" : "false"; return;
    case TKind::Number: out += std::to_string(number_); return;
    case TKind::String: out += JsonQuoted(string_); return;
    case TKind::Array: {
      // Numbers and strings stay on one line; objects and arrays get a line each.
      bool nested = false;
      for (auto& item : items_) nested = nested || item.kind_ == TKind::Array || item.kind_ == TKind::Object;
      // Readable example: [1,[2,3],{"a":1}] puts 1, [2, 3] and {"a":1} each on its own line, two
      // spaces in, separated by bare commas, with "]" on a new line. The inner array has nothing
      // nested, so it keeps ", ".
      const bool lines = readable && nested;
      out += '[';
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out += readable && !lines ? ", " : ",";
        if (lines) out += indent;
        // An object inside such an array is written on its own line, whole.
        items_[i].DumpTo(out, readable && items_[i].kind_ != TKind::Object, depth + 1);
      }
      if (lines && !items_.empty()) out += close;
      out += ']';
      return;
    }
    case TKind::Object: {
      out += '{';
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ',';
        if (readable) out += indent;
        out += JsonQuoted(members_[i].first);
        out += readable ? ": " : ":";
        members_[i].second.DumpTo(out, readable, depth + 1);
      }
      // Empty objects and arrays print as "{}" and "[]" with no line break.
      if (readable && !members_.empty()) out += close;
      out += '}';
      return;
    }
  }
}

std::string TJson::Dump() const {
  std::string out;
  DumpTo(out, false, 0);
  return out;
}

std::string TJson::DumpReadable() const {
  std::string out;
  DumpTo(out, true, 0);
  // Readable output ends with a newline; compact output does not.
  return out + "\n";
}
