/*
 * Formats, compares and copies text, tells handlers of state changes, and routes a user's requests
 * and notifications between components and a connection. The manager keeps its entries sorted by
 * component id, and adding, look-up, notification routing and the naming of component errors all
 * rest on the same binary search. Requests go out through sendRequest; notifications and error
 * codes are passed to the component whose id they carry.
 */
#include "service/component/component.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Vexil {

// ---- Text helpers ----------------------------------------------------------------

int FormatText(char* out, size_t size, const char* format, ...) {
  if (!out || size == 0) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  // vsnprintf gives the length the whole text needs, so n equal to size already means the
  // terminator did not fit: 7 characters fit a size of 8, 8 do not.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return 0;
  }
  return n;
}

// Bytes compare unsigned, so those from 0x80 up sort after ASCII whatever the sign of char; null
// counts as the empty text.
int CompareText(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a ? a : "");
  const auto* y = reinterpret_cast<const unsigned char*>(b ? b : "");
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

int CompareTextFolded(const char* a, const char* b) {
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  const auto* x = reinterpret_cast<const unsigned char*>(a ? a : "");
  const auto* y = reinterpret_cast<const unsigned char*>(b ? b : "");
  while (*x && fold(*x) == fold(*y)) {
    ++x;
    ++y;
  }
  return static_cast<int>(fold(*x)) - static_cast<int>(fold(*y));
}

void CopyText(char* out, const char* source, size_t size) {
  if (!out || size == 0) return;
  size_t n = 0;
  if (source) {
    // Stops at size - 1 to leave room for the terminator: with size 4, "abcdef" becomes "abc".
    while (n + 1 < size && source[n] != '\0') {
      out[n] = source[n];
      ++n;
    }
  }
  out[n] = '\0';
}

void FormatIpAddress(uint32_t address, char* out, size_t size) {
  // The longest address takes 15 characters, so out needs 16 bytes for any address to fit.
  // 0x7F000001 gives 127.0.0.1.
  FormatText(out, size, "%hu.%hu.%hu.%hu", static_cast<unsigned short>(address >> 24),
             static_cast<unsigned short>((address >> 16) & 0xFF),
             static_cast<unsigned short>((address >> 8) & 0xFF), static_cast<unsigned short>(address & 0xFF));
}

// ---- State dispatch -----------------------------------------------------------------------

void StateDispatcher::Tell(HandlerList<StateHandler>& list, uint32_t user_index, uint32_t old_state,
                           uint32_t new_state, uint32_t error) {
  list.dispatch(
      [&](StateHandler* handler) { handler->onStateChange(this, user_index, old_state, new_state, error); });
}

void StateDispatcher::setState(uint32_t new_state, uint32_t user_index, uint32_t error) {
  if (new_state == state_) return;
  uint32_t old_state = state_;
  // Stored before anyone is told, so a handler that calls getState() already sees the new state.
  state_ = new_state;
  if (new_state > old_state) {
    Tell(list_c_, user_index, old_state, new_state, error);
    Tell(list_b_, user_index, old_state, new_state, error);
    Tell(list_a_, user_index, old_state, new_state, error);
  } else {
    Tell(list_a_, user_index, old_state, new_state, error);
    Tell(list_b_, user_index, old_state, new_state, error);
    Tell(list_c_, user_index, old_state, new_state, error);
  }
}

// ---- Component manager ------------------------------------------------------------------------

ComponentManager::ComponentManager(JobScheduler& scheduler, Connection* connection, uint32_t user_index)
    : scheduler_(scheduler), connection_(connection), user_index_(user_index), entries_(kGroupLongLived) {}

ComponentManager::~ComponentManager() {
  for (uint32_t i = 0; i < entries_.size(); ++i) GroupDelete(kGroupLongLived, entries_[i].component);
  entries_.clear();
}

// The first index whose id is not below the one asked for, or the size when there is none. With
// ids 27 and 2362, asking for 100 gives 1, which is where 100 would be inserted.
uint32_t ComponentManager::LowerBound(uint16_t id) const {
  uint32_t lo = 0, hi = entries_.size();
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (entries_[mid].id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool ComponentManager::addComponent(uint16_t component_id, ComponentFactory factory) {
  uint32_t at = LowerBound(component_id);
  if (at < entries_.size() && entries_[at].id == component_id) return true;
  if (!factory) return false;
  // The slot is taken before the component is made, so a failed insertion leaves no component to
  // free. The factory must not change this manager's entries, because the index is used again once
  // it returns.
  Entry* entry = entries_.emplace(at, Entry{component_id, nullptr});
  if (!entry) return false;
  Component* component = factory(this);
  if (!component) {
    // Without this the id would count as taken and look-ups would find a null component.
    entries_.erase(at);
    return false;
  }
  entries_[at].component = component;
  return true;
}

Component* ComponentManager::getComponent(uint16_t component_id) const {
  uint32_t at = LowerBound(component_id);
  return (at < entries_.size() && entries_[at].id == component_id) ? entries_[at].component : nullptr;
}

Component* ComponentManager::FindComponent(const ComponentManager* manager, uint16_t component_id) {
  return manager != nullptr ? manager->getComponent(component_id) : nullptr;
}

Component* ComponentManager::FindZanvilChallengesComponent(const ComponentManager* manager) {
  // The challenges component's id on the service.
  return FindComponent(manager, 2362);
}

uint32_t ComponentManager::sendRequest(uint32_t* job_id_out, uint16_t component_id, uint16_t command_id,
                                       Tdf* request, RpcJobBase* job, uint32_t job_id, uint32_t timeout_ms) {
  uint32_t id = 0;
  if (job) {
    job->setComponentManager(this);
    if (connection_) {
      id = connection_->sendRequest(user_index_, component_id, command_id, request, job, job_id, timeout_ms);
    } else {
      // Set before the job is scheduled, so the error reaches it through the scheduler and not
      // inside this call.
      job->setError(SDK_ERR_NOT_CONNECTED);
      id = scheduler_.scheduleJob(job, nullptr, 0, job_id);
    }
  }
  if (job_id_out) *job_id_out = id & kJobIdMask;
  return id & kJobIdMask;
}

void ComponentManager::onNotification(uint16_t component_id, uint16_t notification_id, const uint8_t* body,
                                      uint32_t length) {
  if (Component* component = getComponent(component_id))
    component->onNotification(notification_id, body, length);
}

const char* ComponentManager::getErrorName(uint32_t code) const {
  if (const char* name = GetSystemErrorName(code)) return name;
  // The low half of a code names its component: 0x1001B gives 0x001B, which is 27.
  Component* component = getComponent(static_cast<uint16_t>(code & 0xFFFF));
  return component ? component->getErrorName(code) : "";
}

}  // namespace Vexil
