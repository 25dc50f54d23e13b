// The physics manager's collision sounds, posted through the audio manager's
// event ids and the sound kit: the event goes out on the object's sound id
// and the volume is the "Collision_SFX_Volume" parameter of that id. While
// the sound kit is not initialised nothing is posted or set.
//
// Start-up installs the link with the runtime and removes it again at
// shutdown; a sink installed by someone else is left in place. Main thread
// only.
#ifndef ZANVIL_BOOT_STARTUP_COLLISION_SOUND_LINK_H_
#define ZANVIL_BOOT_STARTUP_COLLISION_SOUND_LINK_H_

void InstallCollisionSoundLink();
void RemoveCollisionSoundLink();

#endif  // ZANVIL_BOOT_STARTUP_COLLISION_SOUND_LINK_H_
