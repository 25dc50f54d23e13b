/*
 * Collects keyboard and mouse events from a device manager into a fixed array that is refilled on
 * each poll. The constructor opens the manager and then allocates the array, and the methods
 * tolerate either being null. Poll updates the manager, resets the array and the indices that
 * readers share, and then drains the manager until nothing is left.
 */
#include "framework/input/events/input_system.h"

#include <cstring>
#include <new>

#include "framework/memory/memory_handler.h"

namespace {
PlimInputSystem* gInstance = nullptr;
constexpr size_t kQueueBytes = sizeof(InputEvent) * PlimInputSystem::kQueueSize;
}  // namespace

bool AcceptKeyboardOrMouse(InputDevice* device, void*, InputDeviceManagerBase*) {
  return device && (device->kind == kDeviceKeyboard || device->kind == kDeviceMouse);
}

PlimInputSystem* PlimInputSystem::Instance() { return gInstance; }

PlimInputSystem::PlimInputSystem(ITaggedAllocator* allocator, platform::input::WindowHandle mainWindow)
    : allocator_(allocator ? allocator : MemoryHandler::GetDefaultTaggedAllocator()) {
  gInstance = this;
  manager_params_.allocator = MemoryHandler::GetDefaultTaggedAllocator();
  manager_params_.window = mainWindow;
  manager_params_.filter = AcceptKeyboardOrMouse;
  manager_params_.filter_context = nullptr;
  manager_params_.ring_capacity = 32;
  manager_params_.effect_slots = 0;
  MemoryHandler::SetAllocationContext("PlimInputSystem::PlimInputSystem");
  allocator_->AddRef();

  device_manager_ = GetInputDeviceManager(manager_params_);
  if (platform::input::Device* mouse = MouseDevice()) {
    // The mouse is released before its cooperative level changes and acquired afterwards, so the
    // exclusive level is in place when it is taken.
    mouse->Unacquire();
    mouse->SetCooperativeLevel(mainWindow, platform::input::kExclusive | platform::input::kForeground);
    mouse->Acquire();
  }
  // A missing queue leaves every poll empty instead of writing through null.
  const AllocParam line(AllocTag::Line, static_cast<uintptr_t>(__LINE__));
  const AllocParam file(AllocTag::File, __FILE__, &line);
  const AllocParam name(AllocTag::Name, "Plim::InputSystem::QueueBuffer", &file);
  void* block = allocator_->AllocWithParams(kQueueBytes, &name);
  if (block) {
    auto* records = static_cast<InputEvent*>(block);
    // Construction starts each record's lifetime in the raw block; the memset leaves the same zero
    // bytes that Poll restores before refilling.
    for (int32_t i = 0; i < kQueueSize; ++i) new (&records[i]) InputEvent();
    std::memset(block, 0, kQueueBytes);
    queue = records;
  }
  MemoryHandler::SetAllocationContext(nullptr);
}

PlimInputSystem::~PlimInputSystem() {
  if (queue) {
    // The array goes back with the byte count it was allocated with, before the reference to its
    // allocator is dropped.
    allocator_->Free(queue, kQueueBytes);
    queue = nullptr;
  }
  if (device_manager_) device_manager_->Release();
  device_manager_ = nullptr;
  allocator_->Release();
  // An instance constructed later has already replaced the pointer, and destroying this one must
  // not unregister it.
  if (gInstance == this) gInstance = nullptr;
}

platform::input::Device* PlimInputSystem::MouseDevice() const {
  if (!device_manager_) return nullptr;
  InputDevice* mouse = device_manager_->GetMouse();
  return mouse ? mouse->device : nullptr;
}

void PlimInputSystem::Poll() {
  if (device_manager_) device_manager_->Update();
  read_index = 0;
  count = 0;
  if (queue) {
    std::memset(static_cast<void*>(queue), 0, sizeof(InputEvent) * kQueueSize);
  }
  // Popping goes on when the array is full or absent, so surplus events are dropped rather than
  // delivered late: of 35 events, the first 32 are copied and the last 3 discarded.
  while (device_manager_) {
    InputEvent* e = device_manager_->PopEvent();
    if (!e) break;
    if (queue && count < kQueueSize) {
      CopyInputEvent(queue[count], *e);
      ++count;
    }
  }
}

void PlimInputSystem::UnacquireMouse() {
  if (platform::input::Device* mouse = MouseDevice()) mouse->Unacquire();
}

void PlimInputSystem::AcquireMouse() {
  if (device_manager_ && device_manager_->GetMouse()) device_manager_->GetMouse()->Acquire();
}
