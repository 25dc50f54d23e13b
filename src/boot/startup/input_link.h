// What the window code and the main loop ask of the input layer: taking the
// mouse away from and back to the game, switching the controller devices off
// and on, re-applying the mouse-button layout, and the poll of each update.
//
// The input layer installs its link when its input system exists and removes
// it when the system goes; with no link installed every request is skipped
// (and window activation is ignored). Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_INPUT_LINK_H_
#define ZANVIL_BOOT_STARTUP_INPUT_LINK_H_

class InputLink {
 public:
  virtual ~InputLink() = default;
  virtual void Poll() = 0;
  virtual void AcquireMouse() = 0;
  virtual void UnacquireMouse() = 0;
  virtual void ActivateControllerDevices() = 0;
  virtual void DeactivateControllerDevices() = 0;
  // Re-applies the mouse-button layout with the layer's current mode.
  virtual void ReapplyControllerMode() = 0;
};

// Null removes the link.
void InstallInputLink(InputLink* link);
InputLink* GetInputLink();

#endif  // ZANVIL_BOOT_STARTUP_INPUT_LINK_H_
