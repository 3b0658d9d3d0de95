// Both floor programs: the first byte after the program's name and the spaces that
// follow it, as the program finds its file name.
#pragma once

inline const char* CommandTail(const char* line) {
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line > ' ') ++line;
  }
  while (*line == ' ') ++line;
  return line;
}
