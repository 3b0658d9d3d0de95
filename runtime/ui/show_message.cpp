#include "runtime/ui/show_message.h"

#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"

static const char kDefaultTitle[] = "Corvantide";

void ShowMessage(ShownText message, ShownText title, uint32_t style) {
  const char* messageString = message.View().bytes != nullptr ? message.View().bytes : "";
  const char* titleString = title.View().length != 0 ? title.View().bytes : kDefaultTitle;

  FpuState state;
  SaveFpuState(state);
  Sleep(5);
  MessageBoxA(nullptr, messageString, titleString, style);
  RestoreFpuState(state);

  title.Release();
  message.Release();
}
