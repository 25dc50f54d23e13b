#include "framework/input/events/input_system.h"

#include <cstdio>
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
    : mAllocator(allocator ? allocator : MemoryHandler::GetDefaultTaggedAllocator()) {
  gInstance = this;
  mManagerParams.allocator = MemoryHandler::GetDefaultTaggedAllocator();
  mManagerParams.window = mainWindow;
  mManagerParams.filter = AcceptKeyboardOrMouse;
  mManagerParams.filterContext = nullptr;
  mManagerParams.ringCapacity = 32;
  mManagerParams.effectSlots = 0;
  MemoryHandler::SetAllocationContext("PlimInputSystem::PlimInputSystem");
  mAllocator->AddRef();
  std::fputs("PLIMInput::Init::QV_PLATFORM_WINDOWS\n", stdout);

  mDeviceManager = GetInputDeviceManager(mManagerParams);
  if (platform::input::Device* mouse = MouseDevice()) {
    mouse->Unacquire();
    mouse->SetCooperativeLevel(mainWindow, platform::input::kExclusive | platform::input::kForeground);
    mouse->Acquire();
  }
  // A missing queue leaves every poll empty instead of writing through null.
  const AllocParam line(AllocTag::Line, static_cast<uintptr_t>(__LINE__));
  const AllocParam file(AllocTag::File, __FILE__, &line);
  const AllocParam name(AllocTag::Name, "Plim::InputSystem::QueueBuffer", &file);
  void* block = mAllocator->AllocWithParams(kQueueBytes, &name);
  if (block) {
    auto* records = static_cast<InputEvent*>(block);
    for (int32_t i = 0; i < kQueueSize; ++i) new (&records[i]) InputEvent();
    std::memset(block, 0, kQueueBytes);
    queue = records;
  }
  MemoryHandler::SetAllocationContext(nullptr);
}

PlimInputSystem::~PlimInputSystem() {
  if (queue) {
    mAllocator->Free(queue, kQueueBytes);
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
