// Bytes and numbers shown readably in traces and in test and fuzz failure messages.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <string>

// A number as 0x and its hex digits, lowercase: "0x8001".
inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Printable ASCII as it is, everything else (and the backslash) as \xNN.
inline std::string Printable(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}
