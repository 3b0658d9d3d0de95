// The program's one visible output: a modal message box.
#pragma once

#include <stdint.h>

#include "runtime/text/text.h"

// MessageBoxA's MB_OK: one OK button, no icon.
inline constexpr uint32_t kMessageBoxOk = 0;

// Whether ShowMessage releases a Text once the box has closed (owned) or leaves it to
// its owner (borrowed).
enum class Ownership : uint8_t { kBorrowed, kOwned };

// Shows `message` up to its first NUL under `title`, or under the default title when
// `title` is empty, with no owner window and `style` passed on unchanged; returns when
// the user has dismissed the box. The caller's x87 state is kept. Records nothing.
void ShowMessage(Text& message, Ownership messageOwnership, Text& title,
                 Ownership titleOwnership, uint32_t style);
