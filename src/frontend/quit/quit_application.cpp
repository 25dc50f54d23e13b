#include "frontend/quit/quit_application.h"

#include "platform/win/window.h"

FeQuitApplication* FeQuitApplication::sQuitScreen = nullptr;

namespace {
FeQuitApplication g_screen;
}

void FeQuitApplication::Show(const Delegate& completion) {
  sQuitScreen = &g_screen;
  platform::win::PostQuit(0);
  if (completion.function != nullptr) completion.function(completion.context);
}

void FeQuitApplication::Close() { sQuitScreen = nullptr; }
