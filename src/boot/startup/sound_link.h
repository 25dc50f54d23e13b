// The game's first sound bank and the run summary's word on sound. Once the
// audio module has started the engine, the link loads the bank "Init.bnk"
// through the engine (from the sound package when it holds it, else as a
// loose file under the sound folder). The link also gives the paint
// manager its sound game object. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_SOUND_LINK_H_
#define ZANVIL_BOOT_STARTUP_SOUND_LINK_H_

void InstallSoundLink();
void RemoveSoundLink();
// One summary line: the package and the first bank, loaded or not and why.
void PrintSoundSummary();

#endif  // ZANVIL_BOOT_STARTUP_SOUND_LINK_H_
