#include "framework/input/events/input_system.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
PlimInputSystem* gInstance = nullptr;
}

bool AcceptKeyboardOrMouse(InputDevice* device, void*, InputDeviceManagerBase*) {
  return device && (device->kind == kDeviceKeyboard || device->kind == kDeviceMouse);
}

PlimInputSystem* PlimInputSystem::Instance() { return gInstance; }

PlimInputSystem::PlimInputSystem(InputAllocator* allocator, platform::input::WindowHandle mainWindow)
    : mAllocator(allocator ? allocator : DefaultInputAllocator()) {
  gInstance = this;
  mManagerParams.allocator = DefaultInputAllocator();
  mManagerParams.window = mainWindow;
  mManagerParams.filter = AcceptKeyboardOrMouse;
  mManagerParams.filterContext = nullptr;
  mManagerParams.ringCapacity = 32;
  mManagerParams.effectSlots = 0;
  mAllocator->AddRef();
  std::fputs("PLIMInput::Init::QV_PLATFORM_WINDOWS\n", stdout);

  mDeviceManager = GetInputDeviceManager(mManagerParams);
  if (platform::input::Device* mouse = MouseDevice()) {
    mouse->Unacquire();
    mouse->SetCooperativeLevel(mainWindow, platform::input::kExclusive | platform::input::kForeground);
    mouse->Acquire();
  }
  // A missing queue leaves every poll empty instead of writing through null.
  void* block = mAllocator->Alloc(sizeof(InputEvent) * kQueueSize, "Plim::InputSystem::QueueBuffer", __FILE__,
                                  __LINE__);
  if (block) {
    queue = new (block) InputEvent[kQueueSize];
  }
}

PlimInputSystem::~PlimInputSystem() {
  if (queue) {
    mAllocator->Free(queue);
    queue = nullptr;
  }
  if (mDeviceManager) mDeviceManager->Release();
  mDeviceManager = nullptr;
  mAllocator->Release();
  if (gInstance == this) gInstance = nullptr;
}

platform::input::Device* PlimInputSystem::MouseDevice() const {
  if (!mDeviceManager) return nullptr;
  InputDevice* mouse = mDeviceManager->GetMouse();
  return mouse ? mouse->device : nullptr;
}

void PlimInputSystem::Poll() {
  if (mDeviceManager) mDeviceManager->Update();
  readIndex = 0;
  count = 0;
  if (queue) {
    std::memset(static_cast<void*>(queue), 0, sizeof(InputEvent) * kQueueSize);
  }
  while (mDeviceManager) {
    InputEvent* e = mDeviceManager->PopEvent();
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
  if (mDeviceManager && mDeviceManager->GetMouse()) mDeviceManager->GetMouse()->Acquire();
}
