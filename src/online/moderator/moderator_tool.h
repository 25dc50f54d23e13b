// The content moderator's console (developer builds only): text menus over
// the content store to list content by the gallery's kinds, inspect one
// item's details and run item operations on it, the moderator-only ones
// included (moderation state, feature a pick, republish as a pick, mass
// deletion, mass test uploads). It starts inactive and nothing in the game
// switches it on; it draws nothing itself: its panes, their selected
// items and the status line are what a display would show.
//
// The store is reached through `ModeratorStore`; an operation the store
// cannot start, and every failed completion, shows the error page "There
// was an error!" in place of the processing page. Server authorisation
// remains the real control over what a moderator may do.
//
// Main thread only: Update once per fixed step, completions from the
// store's update.
#ifndef ZANVIL_ONLINE_MODERATOR_MODERATOR_TOOL_H_
#define ZANVIL_ONLINE_MODERATOR_MODERATOR_TOOL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One result row of a listing.
struct ModeratorRow {
  std::string name, ownerName, author;
  int32_t lockerType = 1;  // 1 snapshot, 2 pick
  int32_t contentId = 0;
  int64_t ownerId = 0;
  int32_t averageRating = 0, useCount = 0, creationDate = 0;
  bool pick = false, featuredPick = false, favourite = false;
  int32_t permission = 0, dlcUsage = 0, contentType = 0;
  std::map<std::string, int64_t> metadata;  // original_content_id, content_type, ...
};

struct ModeratorDone {
  void (*fn)(void* context, int32_t status) = nullptr;
  void* context = nullptr;
  void operator()(int32_t status) const {
    if (fn != nullptr) fn(context, status);
  }
};

class ModeratorStore {
 public:
  virtual ~ModeratorStore() = default;
  // The online core is in its ready state.
  virtual bool Ready() = 0;
  virtual std::string PersonaName() = 0;
  // A listing of `kind` (the gallery's kinds; owner for kind 3) or, with
  // `challenge` above 0, the top rows of that challenge's leaderboard.
  // 0 when started; the rows arrive through Rows() once `done` ran with 0.
  virtual int32_t StartListing(int32_t kind, int64_t owner, int32_t rows, int32_t challenge, ModeratorDone done) = 0;
  virtual const std::vector<ModeratorRow>& Rows() = 0;
  virtual void ReleaseListing() = 0;
  // A test creation of `contentType` (0 creation, 1 solution, 2 puzzle)
  // of the current level, uploaded public under `name`; 0 when started.
  virtual int32_t UploadTestCreation(const std::string& name, int32_t contentType, ModeratorDone done) = 0;
  // An item operation of the command table (types 4 to 17 and 21) on
  // {lockerType, contentId} with its parameter; 0 when started.
  virtual int32_t Operation(int32_t type, int32_t parameter, int32_t lockerType, int32_t contentId,
                            ModeratorDone done) = 0;
};

class ZanvilLockerModeratorTool {
 public:
  enum Action { kNone = 0, kOpen = 1, kBack = 2 };
  struct Item {
    const char* label;
    uint32_t flags;  // 1 text line, 4 selectable, 0x10 highlight action, 0x40 end
    int32_t type, parameter;
    int32_t highlightType, highlightParameter;
  };
  // A static table ends with an item of flag 0x40; a built pane (results,
  // the auto-fill page) keeps its items and their labels itself.
  struct Menu {
    int32_t selected = -1;
    const Item* table = nullptr;
    std::vector<Item> items;
    std::vector<std::string> labels;
    Menu* previous = nullptr;
    const Item* Items() const { return table != nullptr ? table : items.data(); }
    int32_t Count() const;
    const char* Label(int32_t i) const;
  };
  enum MenuId {
    kMain, kListingMenu, kChallengeListingMenu, kChallengeEntryMenu, kRatingMenu, kPermissionMenu,
    kConfirmMenu, kModeratorMenu, kPickMenu, kFeatureMenu, kModerationMenu, kProcessingPage, kErrorPage,
    kAutoFillPage, kMenus
  };
  // The game's input actions of one step: down, changed, consumed.
  struct InputAction {
    bool down = false, changed = false, consumed = false;
    bool Triggered() const { return down && changed && !consumed; }
  };
  static constexpr int32_t kActions = 27;
  static constexpr int32_t kAutoFillUploads = 25005;

  explicit ZanvilLockerModeratorTool(ModeratorStore* store);
  const char* GetName() const { return "ZanvilLockerModeratorTool"; }
  void SetActive(bool active) { active_ = active; }
  bool Active() const { return active_; }
  void Update(const InputAction* actions);

  // What a display would draw.
  const Menu* CommandPane() const { return command_; }
  const Menu* FocusPane() const { return focus_; }
  const Menu& ListPane() const { return list_; }
  const std::vector<std::string>& Details() const { return details_; }
  const std::string& StatusLine() const { return status_; }
  int32_t DeleteCounter() const { return deleteCounter_; }
  int32_t AutoFillCounter() const { return autoFillCounter_; }
  std::string CommandLabel() const;  // the command pane's selected label
  // The auto-fill run stops after this many uploads (tests lower it).
  void SetAutoFillLimit(int32_t limit) { autoFillLimit_ = limit; }
  // The name of the test creation a random draw r in [0, 1) makes.
  std::string TestCreationName(double r, int32_t* contentType) const;

 private:
  void Run(int32_t type, int32_t parameter);
  void Open(Menu* menu);
  void GoBack();
  void ShowProcessing();
  void ShowError();
  void Started(int32_t status);
  void Listing(int32_t parameter);
  void ChallengeListing(int32_t number);
  void FillList();
  void ShowDetails(int32_t row);
  void DeleteNext();
  void UploadNext();
  void Move(Menu* pane, int32_t step);
  static void OnCommon(void* self, int32_t status);
  static void OnQuery(void* self, int32_t status);
  static void OnDeleted(void* self, int32_t status);
  static void OnAutoFilled(void* self, int32_t status);

  ModeratorStore* store_;
  bool active_ = false;
  bool signedInNoted_ = false;
  Menu menus_[kMenus];
  Menu* focus_ = nullptr;
  Menu* command_ = nullptr;
  Menu list_;
  std::vector<std::string> details_;
  int32_t selectedRow_ = -1;
  bool queryHeld_ = false;
  int32_t itemType_ = 0, itemId_ = 0;
  int32_t deleteCounter_ = 0;
  int32_t autoFillCounter_ = 0;
  int32_t autoFillLimit_ = kAutoFillUploads;
  uint32_t random_ = 0x2545F491u;
  std::string persona_;
  std::string status_;
};

#endif  // ZANVIL_ONLINE_MODERATOR_MODERATOR_TOOL_H_
