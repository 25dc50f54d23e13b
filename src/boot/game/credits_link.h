// The credits in the game: the radial menu's "Credits" shows them through
// the options flow (options_link.h), and the game lends them the player's
// actions while they roll, so any action skips them; the level takes no
// action meanwhile. The credits say how far they rolled and how they ended
// in the run summary. Main thread only.
#ifndef ZANVIL_BOOT_GAME_CREDITS_LINK_H_
#define ZANVIL_BOOT_GAME_CREDITS_LINK_H_

class FeScreen;

void InstallCreditsLink();
void RemoveCreditsLink();

// The credits screen was asked for; `screen` is what the flow shows.
void NoteCreditsShown(FeScreen* screen);
// The credits have ended (the options flow's exit).
void NoteCreditsEnded();
// "zanvil: summary: credits: ..." (nothing when they were not shown).
void PrintCreditsSummary();

#endif  // ZANVIL_BOOT_GAME_CREDITS_LINK_H_
