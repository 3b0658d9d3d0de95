#include "runtime/ui/show_message.h"

#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"

static const char kDefaultTitle[] = "Corvantide";

void ShowMessage(Text& message, Ownership messageOwnership, Text& title,
                 Ownership titleOwnership, uint32_t style) {
  const char* messageString = message.bytes != nullptr ? message.bytes : "";
  const char* titleString = title.length != 0 ? title.bytes : kDefaultTitle;

  FpuState state;
  SaveFpuState(state);
  Sleep(5);
  MessageBoxA(nullptr, messageString, titleString, style);
  RestoreFpuState(state);

  if (titleOwnership == Ownership::kOwned) ReleaseText(title);
  if (messageOwnership == Ownership::kOwned) ReleaseText(message);
}
