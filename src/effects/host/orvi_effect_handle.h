// The effect handle that game records embed: it names an effect file,
// listens for the loaded definition, owns the locator, trigger and scaler
// that the game moves and switches, creates and destroys the runtime
// instance and stops it when its time is up (the definition's duration
// while the trigger is on, its linger time after the trigger went off).
//
// Times are ticks of 1/3000 s. A full pool leaves the handle without an
// instance (nothing is drawn, nothing is reported). After the runtime has
// shut down (its pools gone) a handle only forgets its pieces. Start on a running
// handle answers the running instance instead of starting a second one.
// Main thread only.
#ifndef ZANVIL_EFFECTS_HOST_ORVI_EFFECT_HANDLE_H_
#define ZANVIL_EFFECTS_HOST_ORVI_EFFECT_HANDLE_H_

#include <cstdint>

#include "effects/orvi/orvi_runtime.h"
#include "services/streaming/resource_table.h"

class DobOrviInstance : public SAS::ResourceListener {
 public:
  enum : uint32_t {
    kViewKeyMask = 0xff,  // camera index x 16 + update pass
    kRequested = 0x100,   // a resource listener is attached
    kActive = 0x200,      // the effect is wanted running
  };

  DobOrviInstance() = default;
  ~DobOrviInstance() override;

  // Listens for the "OEF" resource of that name (a second request lets go
  // of the first); a null name listens for nothing in particular.
  void Request(const char* fileName);
  void RequestByHash(uint32_t nameHash);

  void OnLoaded(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  void OnUnloaded(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  void OnRebound(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool IsLoaded() const override;

  // The runtime instance (the running one when there is one); null without
  // a definition or when a pool is full.
  OrviInstance* Start();
  // Called by the owner every update.
  void UpdateTime(uint32_t now);
  // Instance, locator, scaler and trigger go; the definition stays.
  void Stop();
  // As Stop, then the listener lets go; flags above the view key clear.
  void Release();
  // Switches the effect on (start when loaded, trigger on) or off.
  void SetActive(bool on, uint32_t now);

  OrviInstance* instance = nullptr;
  OrviDefinition* definition = nullptr;
  OrviLocator* locator = nullptr;
  OrviTrigger* trigger = nullptr;
  OrviScaler* scaler = nullptr;
  uint32_t flags = 0;
  float duration = 0;    // seconds; negative runs until stopped
  float lingerTime = 0;  // seconds the instance stays after the trigger went off

 private:
  void Attach(const SAS::ResourceKey& key);
  void FreePieces();
};

#endif  // ZANVIL_EFFECTS_HOST_ORVI_EFFECT_HANDLE_H_
