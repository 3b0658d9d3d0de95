/* The plain peer: what someone might write instead of firstline.exe with the C runtime.
 * Reads the first line of the named file with fopen and fgets into a buffer that grows
 * as needed, and shows it in a message box. Plain C on purpose (it builds as C++ too),
 * with the compiler's and runtime's defaults: this is the comparison, not a rival. Its
 * null pointers are C's NULL, for that reason. */
/* NOLINTBEGIN(modernize-use-nullptr) */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  char* line = NULL;
  size_t length = 0;
  size_t capacity = 0;
  FILE* file = argc > 1 ? fopen(argv[1], "r") : NULL;
  if (file != NULL) {
    char piece[256];
    while (fgets(piece, sizeof piece, file) != NULL) {
      size_t added = strlen(piece);
      if (length + added + 1 > capacity) {
        size_t wanted = capacity == 0 ? 256 : capacity * 2;
        while (wanted < length + added + 1) wanted *= 2;
        char* grown = (char*)realloc(line, wanted);
        if (grown == NULL) break;
        line = grown;
        capacity = wanted;
      }
      memcpy(line + length, piece, added + 1);
      length += added;
      if (line[length - 1] == '\n') {
        line[--length] = '\0';
        break;
      }
    }
    fclose(file);
  }
  MessageBoxA(NULL, line != NULL ? line : "", "Corvantide", MB_OK);
  free(line);
  return 0;
}
/* NOLINTEND(modernize-use-nullptr) */
