// Bytes shown readably in test and fuzz failure messages: printable ASCII as it is,
// everything else (and the backslash) as \xNN.
#pragma once

#include <cstdio>
#include <string>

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
