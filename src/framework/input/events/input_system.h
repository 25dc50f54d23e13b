// The framework's event-style input path: once per fixed update the input
// system lets the device layer poll the keyboard and the mouse and copies
// the resulting events into a queue of at most 32 events, which consumers
// (the front end's text entry) walk until the next poll.
//
// Consumers read the queue fields directly: set `busy`, take events from
// `read_index` up to `count`, then set `read_index` back to 0 and clear `busy`.
// Events read in one update are gone after the next poll.
//
// Threading: main thread only. Failures are silent: without a device manager
// or without a queue (its allocation failed) every poll leaves an empty queue.
#ifndef ZANVIL_FRAMEWORK_INPUT_EVENTS_INPUT_SYSTEM_H_
#define ZANVIL_FRAMEWORK_INPUT_EVENTS_INPUT_SYSTEM_H_

#include <cstdint>

#include "framework/input/events/input_device_layer.h"

// Keeps keyboards and mice, rejects every other device.
bool AcceptKeyboardOrMouse(InputDevice* device, void* context, InputDeviceManagerBase* manager);

class PlimInputSystem {
 public:
  static constexpr int32_t kQueueSize = 32;

  // Registers the instance, opens the device manager and takes the mouse
  // exclusively for `mainWindow`. Null `allocator`: the default tagged one.
  PlimInputSystem(ITaggedAllocator* allocator, platform::input::WindowHandle mainWindow);
  ~PlimInputSystem();
  PlimInputSystem(const PlimInputSystem&) = delete;
  PlimInputSystem& operator=(const PlimInputSystem&) = delete;

  // The live instance, or null.
  static PlimInputSystem* Instance();

  // Called first in every fixed update.
  void Poll();
  // The window was deactivated: release the mouse (the keyboard stays).
  void UnacquireMouse();
  // The window was activated again.
  void AcquireMouse();

  InputDeviceManagerBase* DeviceManager() const { return device_manager_; }
  const InputDeviceManagerParams& ManagerParams() const { return manager_params_; }

  InputEvent* queue = nullptr;  // kQueueSize records, or null
  int32_t read_index = 0;
  int32_t count = 0;
  bool busy = false;

 private:
  platform::input::Device* MouseDevice() const;

  ITaggedAllocator* allocator_;
  InputDeviceManagerBase* device_manager_ = nullptr;
  InputDeviceManagerParams manager_params_;
};

#endif  // ZANVIL_FRAMEWORK_INPUT_EVENTS_INPUT_SYSTEM_H_
