/*
 * Redirects the corner indicator to a popup's own movie by holding the indicator manager's hook
 * from construction to destruction.
 */
#include "online/indicator/fe_screen_with_delegates.h"

#include "frontend/gfx/gfx_manager.h"
#include "online/indicator/online_indicator.h"

FeScreenWithDelegates::FeScreenWithDelegates(MovieSlot* slot, const FeScreenEvent* first,
                                             const FeScreenEvent* last)
    : FeScreen(slot, first, last) {
  if (OnlineIndicatorManager* indicator = OnlineIndicatorManager::sInstance) {
    // This also marks the indicators for a refresh, so the next Update reports their state to the
    // new hook even if nothing changed.
    indicator->ForceBothIndicatorsOff();
    indicator->SetHook(&OnIndicatorChange, this);
  }
}

FeScreenWithDelegates::~FeScreenWithDelegates() {
  OnlineIndicatorManager* indicator = OnlineIndicatorManager::sInstance;
  if (indicator != nullptr && indicator->HookContext() == this) indicator->SetHook(nullptr, nullptr);
}

void FeScreenWithDelegates::OnIndicatorChange(void* context, int element, bool wanted, bool* handled) {
  // Leaving handled untouched for the message lets the manager show it.
  if (element != OnlineIndicatorManager::kCorner) return;
  *handled = true;
  auto* popup = static_cast<FeScreenWithDelegates*>(context);
  if (popup->HasMovie()) popup->Invoke("_root.SetOnlineIndicatorVisible", "%b", {MovieValue::Bool(wanted)});
}
