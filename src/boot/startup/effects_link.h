// The effects runtime's life in the game: started in the "PartitionOrvi"
// memory partition during runtime start-up (its heap and instance pools are
// carved there once, before any level asks for an effect) and shut down
// with the runtime. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_EFFECTS_LINK_H_
#define ZANVIL_BOOT_STARTUP_EFFECTS_LINK_H_

// False, with the reason printed, when the partition is missing or too small;
// the game runs on without effects.
bool StartEffectsRuntime();
void StopEffectsRuntime();

#endif  // ZANVIL_BOOT_STARTUP_EFFECTS_LINK_H_
