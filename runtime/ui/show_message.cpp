#include "runtime/ui/show_message.h"

#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"

namespace {

const char kDefaultTitle[] = "Corvantide";

// What the system is handed for a Text: its bytes, which the kept NUL ends, or
// `forEmpty` for the empty Text. The message and the title follow this one rule.
const char* StringFor(TextView text, const char* forEmpty) {
  return text.empty() ? forEmpty : text.bytes();
}

}  // namespace

void ShowMessage(ShownText message, ShownText title, uint32_t style) {
  const char* messageString = StringFor(message.View(), "");
  const char* titleString = StringFor(title.View(), kDefaultTitle);

  FpuState state;
  SaveFpuState(state);
  // Every box comes up no sooner than 5 ms after the call, whatever it shows: a pause
  // that whoever starts the program may count on, not a wait for anything. Sleep only
  // gives up the processor for that long.
  Sleep(5);
  MessageBoxA(nullptr, messageString, titleString, style);
  RestoreFpuState(state);

  title.Release();
  message.Release();
}
