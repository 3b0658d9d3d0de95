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
  Sleep(5);
  MessageBoxA(nullptr, messageString, titleString, style);
  RestoreFpuState(state);

  title.Release();
  message.Release();
}
