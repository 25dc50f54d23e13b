// The budget bar: how much a player may still add to a level in the
// creation modes. A mode resets the bar when it is entered and registers
// the categories that limit it: counts (sticky tag slots, acetates ...) and
// memory partitions whose fill it watches ("Partition<name>" of the current
// memory map). The fullest category sets the level in percent (0-100). The
// Game updates the bar once per game update, before the current mode's
// update: the HUD movie shows the bar above 50 %, hides it below 40 % and
// keeps its state in between; a mode refuses a new item once the level
// reaches 100 % (HasRoom) and shows the full message, whose text names what
// the current mode fills.
//
// A memory category counts the bytes in use as the partition's size less
// its free bytes, or less its largest free block when that block is at most
// a fifth of the size, so a fragmented partition counts as fuller than its
// free bytes say.
//
// What the bar needs of the HUD, the dialogs and the radial menu comes
// through `BudgetBarHost`, installed with SetHost; the default host has no
// HUD. Values are items or bytes; the level is percent.
// Threading: main thread only. Bad input: indices outside the 32 entries
// are ignored; a category whose full value is not above its base counts as
// 0 %, or 100 % once its value passes the base; a missing partition is
// reported ("Couldn't find partition %s") and its category holds nothing.
#ifndef ZANVIL_GAMEPLAY_BUDGET_BUDGET_BAR_H_
#define ZANVIL_GAMEPLAY_BUDGET_BUDGET_BAR_H_

#include <cstdint>
#include <functional>

#include "gameplay/game/game.h"

class MemoryPartition;
struct MovieSlot;

// The HUD, dialogs and menus as the budget bar reaches them.
class BudgetBarHost {
 public:
  virtual ~BudgetBarHost() = default;
  // The HUD screen's main movie; null when no HUD exists.
  virtual MovieSlot* HudMovie() { return nullptr; }
  // Whether the HUD screen is up (the HUD flow holds one).
  virtual bool HudUp() { return false; }
  // Sets bits in the flags that every game dialog sets.
  virtual void SetDialogFlags(uint32_t bits) { (void)bits; }
  virtual void PlayAudioEvent(int32_t event) { (void)event; }
  // Removes the HUD's pending presentation task; false while the task list
  // is being updated.
  virtual bool RemoveHudTask() { return true; }
  virtual void CloseRadialMenu() {}
  virtual const ToolStyle* CurrentMode() { return nullptr; }
  // A message dialog; `closed` runs when the player closes it.
  virtual void ShowDialog(const char* titleKey, const char* bodyKey, const char* buttonKey, int32_t width,
                          int32_t height, bool modal, std::function<void()> closed) {
    (void)titleKey;
    (void)bodyKey;
    (void)buttonKey;
    (void)width;
    (void)height;
    (void)modal;
    (void)closed;
  }
  // Shows the HUD again (the HUD flow).
  virtual void StartHudFlow() {}
};

struct BudgetCategory {
  char name[20];               // at most 19 characters
  int32_t value;               // in use, items or bytes
  int32_t limit;               // the largest value the category holds
  int32_t full;                // the value that counts as 100 %
  int32_t base;                // the value that counts as 0 %
  MemoryPartition* partition;  // null for a count category
};

class BudgetBar {
 public:
  static constexpr int32_t kCategories = 32;
  static constexpr int32_t kShowAbove = 50;
  static constexpr int32_t kHideBelow = 40;

  // The game's one bar.
  static BudgetBar& Instance();

  BudgetBar();
  // Installs the host; null installs the one without a HUD.
  void SetHost(BudgetBarHost* host);

  // Empties every category and forgets them all, without telling the HUD.
  void Init();
  void Reset();
  // Empties every category but keeps them registered with their
  // partitions, and hides a shown bar.
  void Clear();
  // Registration answers the category's index; the 33rd registration
  // without a reset replaces entry 0.
  int32_t AddCountCategory(const char* name, int32_t count);
  int32_t AddPartitionCategory(const char* name, int32_t basePercent, int32_t fullPercent);
  void SetCount(int32_t index, int32_t count);
  void UpdatePartitionUsage(int32_t index);
  // Every memory category; answers the last value computed.
  int32_t UpdateAllPartitionUsage();
  // Recomputes the level and shows, sets or hides the HUD's bar.
  void Update();
  // Updates first; true while the level is below 100.
  bool HasRoom();
  // Tells the player the budget is full, naming what the current mode
  // fills.
  void ShowFullMessage();

  int32_t Level() const { return mLevel; }
  bool Shown() const { return mShown; }
  int32_t Registered() const { return mRegistered; }
  const BudgetCategory& Category(int32_t index) const { return mCategories[index]; }

 private:
  int32_t Register(const char* name);
  static int32_t BytesInUse(const BudgetCategory& c);

  BudgetCategory mCategories[kCategories];
  int32_t mRegistered = 0;
  int32_t mLevel = 0;
  bool mShown = false;
  BudgetBarHost* mHost;
};

// The body key of the full message for a mode (null: none current).
const char* BudgetFullMessageKey(const ToolStyle* mode);

// Fills the budget bar's slot of the static construction order.
void RegisterBudgetBarStatics();

#endif  // ZANVIL_GAMEPLAY_BUDGET_BUDGET_BAR_H_
