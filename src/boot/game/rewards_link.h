// The reward effects in the game program: the once-a-run welcome of a new
// player (no sparks yet) in the first level of the run: the welcome
// message about 3 s in, fireworks over the middle of the yard from 5 s to
// 9.9 s, and the player's actions held back until 10 s. The fireworks are
// an effect of the effects runtime ("EL_Zanvil_Fireworks") placed at
// (0, 0, 3); their sounds and the message's go to the sound engine by name.
//
// Every game start also prepares the 32 spark-cog slots of the level-select
// hub: each holds the cog effect ("EL_Zanvil_Creative_Spark_Cog") loaded and
// silent until the hub fires it where it shows sparks; the level's end
// stops them all.
//
// ZANVIL_SKIP_WELCOME=1 leaves the welcome out (scripted players that do
// not wait for it); the summary says so. The summary line says when the
// message showed and how long the fireworks' effect ran, and how many cog
// slots held their loaded effect.
//
// Threading: main thread only. Times are seconds of the game clock from the
// welcome's first update.
#ifndef ZANVIL_BOOT_GAME_REWARDS_LINK_H_
#define ZANVIL_BOOT_GAME_REWARDS_LINK_H_

#include "gameplay/rewards/rewards.h"

// What the Game's welcome runs through; null when the welcome is left out.
WelcomeHost* InstallRewardsLink();
void RemoveRewardsLink();
// The game starts (with the unlock manager's start): the cogs are prepared.
void PrepareSparkCogSlots();
// Every cog moved out of sight and stopped.
void ResetSparkCogSlots();
// The hub's cog of one entry (slot 0-31) over its puzzle's icon: started
// at the position unless it already runs there; stopped. False when the
// slot holds no effect.
bool StartSparkCogSlot(int32_t slot, float x, float y, float z);
void StopSparkCogSlot(int32_t slot);
// Once per frame: the fireworks' effect advances and is watched.
void TickRewardsLink();
// "zanvil: summary: welcome: ..." (nothing when no game ran).
void PrintRewardsSummary();

#endif  // ZANVIL_BOOT_GAME_REWARDS_LINK_H_
