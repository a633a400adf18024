/*
 * Copies text, writing each byte below 0x20 and DEL as \x plus two uppercase hex digits.
 */
#include "serial/platform/VisibleText.h"

std::string VisibleText(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      // High nibble first: byte 0x0A shows as \x0A.
      shown += digits[c >> 4];
      shown += digits[c & 15];
    } else {
      shown += char(c);
    }
  }
  return shown;
}
