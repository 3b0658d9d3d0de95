// Text: the run-time's one string type. A byte length and that many bytes of any value,
// NUL included, with one NUL always kept after the last byte so that the bytes can go to
// the system as a C string. Storage comes from the OLE string allocator.
//
// A Text with null bytes is the empty Text and owns nothing. A Text has one owner;
// handing it on moves it (TakeText), and the owner releases it (ReleaseText).
#pragma once

#include <stdint.h>

#include "runtime/error_number.h"

struct Text {
  uint32_t length;  // bytes before the kept NUL; 0 whenever bytes is null
  char* bytes;      // null for the empty Text
};

// The largest request the allocator is asked for: 2^31 bytes or more is refused.
inline constexpr uint32_t kTextLimit = 0x7FFFFFFFu;

// Obtains `length` bytes of storage plus the kept NUL, with the NUL already in place
// after the last byte; the bytes themselves are left for the caller to fill. `length` 0
// allocates nothing and gives the empty Text. Fails with 7 on a request of 2^31 bytes
// or more or when the allocator gives nothing; `text` is then the empty Text.
// `text` must be empty on entry.
ErrorNumber AllocateText(Text& text, uint32_t length);

// Gives the storage back; `text` is the empty Text afterwards. The empty Text releases
// nothing.
void ReleaseText(Text& text);

// Moves `from` out, leaving it empty.
inline Text TakeText(Text& from) {
  Text taken = from;
  from = Text{};
  return taken;
}
