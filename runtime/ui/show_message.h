// The program's one visible output: a modal message box.
#pragma once

#include <stdint.h>

#include "runtime/text/text.h"

namespace win32 {
// MessageBoxA's MB_OK: one OK button, no icon.
inline constexpr uint32_t kMessageBoxOk = 0;
}  // namespace win32

// A Text as ShowMessage is given it: either the Text itself, moved in, which ShowMessage
// releases once the box has closed; or a view of one, which stays with its owner. Both
// conversions are meant to happen at the call, as with a string view: the caller's
// std::move or View() is what says which it is.
class ShownText {
 public:
  ShownText(Text&& owned)  // NOLINT(google-explicit-constructor)
      : view_(owned.View()), owned_(std::move(owned)) {}
  ShownText(TextView borrowed) : view_(borrowed) {}  // NOLINT(google-explicit-constructor)

  TextView View() const { return view_; }
  // Releases the Text if it was handed over; a borrowed one is left alone.
  void Release() { owned_.Release(); }

 private:
  TextView view_;
  Text owned_;  // empty when borrowed
};

// Shows `message` up to its first NUL (the empty Text shows no text) under `title`, or
// under the default title when `title` is empty, with no owner window and `style` passed
// on unchanged, after a pause of 5 milliseconds. Returns when the user has dismissed the
// box, after releasing whichever of the two was handed over, the title first. The
// caller's x87 state is kept. Records nothing.
void ShowMessage(ShownText message, ShownText title, uint32_t style);
