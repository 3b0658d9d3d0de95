// Text: the run-time's one string type. A byte length and that many bytes of any value,
// NUL included, with one NUL always kept after the last byte so that the bytes can go to
// the system as a C string. Storage comes from the OLE string allocator.
//
// A Text owns its storage and has one owner: it cannot be copied, only moved, and a Text
// that takes a new value releases what it held. An owner that lends its Text out lends a
// TextView, which can neither free the bytes nor change them.
#pragma once

#include <stdint.h>

#include <utility>

#include "runtime/error_number.h"

// The largest request the allocator is asked for: 2^31 bytes or more is refused.
inline constexpr uint32_t kTextLimit = 0x7FFFFFFFu;

// A Text's bytes as its owner lends them, good while the owner leaves the Text as it is.
// Only a Text makes one (Text::View), so a view cannot pair a length with bytes that do
// not have it: the empty Text's view has length 0 and no bytes, any other has bytes with
// the kept NUL after them. The default view is the empty Text's.
class TextView {
 public:
  TextView() = default;

  uint32_t length() const { return length_; }
  const char* bytes() const { return bytes_; }  // null for the empty Text
  bool empty() const { return length_ == 0; }

  // For tests and benchmarks, which lend bytes of their own: a view of `length` bytes at
  // `bytes`, which must be null for length 0 and otherwise have a NUL after the last
  // byte, as a Text's have. A view that would break that stops the program at once.
  static TextView ForTests(const char* bytes, uint32_t length) {
    if ((bytes == nullptr) != (length == 0) || (bytes != nullptr && bytes[length] != '\0')) {
      __builtin_trap();
    }
    return TextView(length, bytes);
  }

 private:
  friend class Text;
  TextView(uint32_t length, const char* bytes) : length_(length), bytes_(bytes) {}

  uint32_t length_ = 0;
  const char* bytes_ = nullptr;
};

class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // The moved-from Text is left empty.
  Text(Text&& other) noexcept : length_(other.length_), bytes_(other.bytes_) { other.Forget(); }
  // Releases what this Text held, then takes over `other`'s storage.
  Text& operator=(Text&& other) noexcept {
    if (&other != this) {
      Release();
      length_ = other.length_;
      bytes_ = other.bytes_;
      other.Forget();
    }
    return *this;
  }
  // Gives the storage back, if the Text still holds any. A safety net where the Text
  // simply goes out of scope; an owner whose order matters releases its Text itself.
  __attribute__((always_inline)) ~Text() {
    if (bytes_ != nullptr) FreeStorage(bytes_);
  }

  uint32_t length() const { return length_; }  // 0 whenever bytes() is null
  char* bytes() { return bytes_; }             // null for the empty Text
  const char* bytes() const { return bytes_; }
  TextView View() const { return TextView(length_, bytes_); }

  // Gives the storage back; the Text is empty afterwards. The empty Text releases
  // nothing. Always inline, so that the test folds away wherever the Text is known to
  // be empty, as a moved-from or an already released one is.
  __attribute__((always_inline)) void Release() {
    if (bytes_ != nullptr) FreeStorage(bytes_);
    Forget();
  }

 private:
  friend ErrorNumber AllocateText(Text& text, uint32_t length);

  static void FreeStorage(char* bytes);
  void Forget() {
    length_ = 0;
    bytes_ = nullptr;
  }

  uint32_t length_ = 0;
  char* bytes_ = nullptr;
};

// Replaces `text` with `length` bytes of fresh storage, the kept NUL already after them
// and the bytes themselves left for the caller to fill; what `text` held is released
// first. `length` 0 allocates nothing and gives the empty Text. Fails with kNoStorage on
// a request of 2^31 bytes or more or when the allocator gives nothing; `text` is then the
// empty Text.
ErrorNumber AllocateText(Text& text, uint32_t length);
