/*
 * Drives a two-pane menu console from input actions and turns the chosen rows into store requests.
 * Update moves the selection and passes the activated row's type and parameter to Run, which opens
 * a menu, goes back, or starts work in the store. The open menu is command_, its way back is the
 * chain of previous pointers, and focus_ points either at it or at list_, the rows of the held
 * listing. A started request covers the menu with the processing page, and its completion callback
 * later goes back or shows the error page. Bulk deletes and auto-fill are chains in which each
 * completion starts the next request.
 */
#include "online/moderator/moderator_tool.h"

#include <cstdio>

namespace {

using Item = ZanvilLockerModeratorTool::Item;
using Tool = ZanvilLockerModeratorTool;

// Bits that combine in Item::flags: the constructor looks for kSelectable, Move runs a second
// command for kHighlight, and Menu::Count stops at kEnd.
constexpr uint32_t kText = 1, kSelectable = 4, kHighlight = 0x10, kEnd = 0x40;
constexpr uint32_t kLine = kText | kSelectable;
constexpr Item kEndItem = {"", kEnd, 0, 0, 0, 0};

// The type is a case in Run and the parameter is that case's argument. Both highlight fields stay
// 0 because these rows act only when activated.
constexpr Item Cmd(const char* label, int32_t type, int32_t parameter = 0) {
  return {label, kLine, type, parameter, 0, 0};
}
// The parameter is an index into menus_, which Run checks against kMenus before opening.
constexpr Item Sub(const char* label, int32_t menu) { return {label, kLine, Tool::kOpen, menu, 0, 0}; }

// Each table must end with kEndItem, since Menu::Count finds the length by scanning for it and
// would otherwise read past the array.
const Item kMainItems[] = {Sub("Search Content", Tool::kListingMenu),
                           Cmd("Upload Content", 4),
                           Cmd("Get Content", 11),
                           Cmd("Delete Content", 12),
                           Sub("Rate Content", Tool::kRatingMenu),
                           Cmd("Increment Use Count", 15),
                           Cmd("Bookmark Content", 16),
                           Sub("Update Permissions", Tool::kPermissionMenu),
                           Cmd("Report Content", 17),
                           Sub("Submit Challenge", Tool::kChallengeEntryMenu),
                           Cmd("Delete All Search", 13),
                           Sub("Auto-fill Content", Tool::kConfirmMenu),
                           Sub("Moderator Only", Tool::kModeratorMenu),
                           kEndItem};
// The last number is the parameter of Listing, which maps it to the store's own kind, so it is not
// the kind itself: MyGallery sends 2 and asks for kind 1.
const Item kListingItems[] = {Cmd("TopRated", 3, 8),  Cmd("MyGallery", 3, 2),        Cmd("Friends", 3, 3),
                              Cmd("AllByThisUser", 3, 4), Cmd("QvPicks", 3, 5),     Cmd("Featured QvPicks", 3, 6),
                              Cmd("LuckyDip", 3, 7), Cmd("Favorites", 3, 9),
                              Sub("Challenges", Tool::kChallengeListingMenu), Cmd("Minimal", 3, 11), kEndItem};
const Item kChallengeListingItems[] = {Cmd("Challenge 1", 20, 1), Cmd("Challenge 2", 20, 2),
                                       Cmd("Challenge 3", 20, 3), Cmd("Challenge 4", 20, 4),
                                       Cmd("Challenge 5", 20, 5), kEndItem};
const Item kChallengeEntryItems[] = {Cmd("Remove Challenge", 21, 0), Cmd("Challenge 1", 21, 1),
                                     Cmd("Challenge 2", 21, 2),      Cmd("Challenge 3", 21, 3),
                                     Cmd("Challenge 4", 21, 4),      Cmd("Challenge 5", 21, 5),
                                     kEndItem};
const Item kRatingItems[] = {Cmd("Rating 1", 14, 1), Cmd("Rating 2", 14, 2), Cmd("Rating 3", 14, 3),
                             Cmd("Rating 4", 14, 4), Cmd("Rating 5", 14, 5), kEndItem};
const Item kPermissionItems[] = {Cmd("Public", 8, 0), Cmd("Private", 8, 1), Cmd("Friends Only", 8, 2), kEndItem};
// The question is plain text, so the constructor starts the selection on row 1, "Yes".
const Item kConfirmItems[] = {{"Are you sure?", kText, 0, 0, 0, 0}, Cmd("Yes", 18), Cmd("No", Tool::kBack),
                              kEndItem};
const Item kModeratorItems[] = {Sub("Qv Picks", Tool::kPickMenu), Sub("Moderate Content", Tool::kModerationMenu),
                                kEndItem};
// "Delete QvPick" shares type 12 with "Delete Content"; the store tells them apart by the item
// type passed along with the command.
const Item kPickItems[] = {Cmd("Copy to QvPick", 6),      Cmd("Upload QvPick", 5), Cmd("Delete QvPick", 12),
                           Cmd("Upload QvPick Video", 7), Sub("Featured", Tool::kFeatureMenu), kEndItem};
const Item kFeatureItems[] = {Cmd("Feature QvPick", 10, 1), Cmd("Un-Feature QvPick", 10, 0), kEndItem};
const Item kModerationItems[] = {Cmd("Not Moderated", 9, 0), Cmd("Moderated", 9, 1), Cmd("QVPick", 9, 2),
                                 Cmd("Banned", 9, 3), Cmd("DeletedQVPick", 9, 4), kEndItem};
// With no selectable row, the page offers no command of its own; the completion callbacks take it
// down through GoBack or ShowError.
const Item kProcessingItems[] = {{"Processing command!", kText, 0, 0, 0, 0}, kEndItem};
const Item kErrorItems[] = {{"There was an error!", kText, 0, 0, 0, 0}, Cmd("Back", Tool::kBack), kEndItem};

// Indexed by the menu constants, so the order here must match theirs. The null entry makes
// Menu::Count and its callers use the menu's own items vector, which is filled at run time.
const Item* const kTables[Tool::kMenus] = {
    kMainItems,        kListingItems, kChallengeListingItems, kChallengeEntryItems, kRatingItems,
    kPermissionItems,  kConfirmItems, kModeratorItems,        kPickItems,           kFeatureItems,
    kModerationItems,  kProcessingItems, kErrorItems,         nullptr};

const char* ContentTypeName(int64_t type) {
  switch (type) {
    case 0:
      return "Creation";
    case 1:
      return "Solution";
    case 2:
      return "Puzzle";
    default:
      return "Undefined";
  }
}

// States 0 to 4 are the numbers that kModerationItems sends; 5 and anything out of range read
// "Undefined".
const char* ModerationStateName(int64_t state) {
  static const char* const kNames[] = {"NotModerated", "Moderated", "QVPick", "Banned", "DeletedQVPick", "Undefined"};
  return state >= 0 && state <= 5 ? kNames[state] : "Undefined";
}

const char* PermissionName(int32_t permission) {
  switch (permission) {
    case 0:
      return "PUBLIC";
    case 1:
      return "PRIVATE";
    case 2:
      return "FRIENDS";
    default:
      return "";
  }
}

// A missing key reads as 0, so in the details a row without "content_type" shows "Creation" and
// one without "moderation_state" shows "NotModerated".
int64_t Meta(const ModeratorRow& row, const char* name) {
  const auto it = row.metadata.find(name);
  return it != row.metadata.end() ? it->second : 0;
}

// snprintf cuts the line at 255 characters, so a long name is shortened rather than overrunning
// the buffer.
std::string Line(const char* label, const std::string& value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s %s", label, value.c_str());
  return buffer;
}
std::string Line(const char* label, int64_t value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s %lld", label, static_cast<long long>(value));
  return buffer;
}
// Keeps the low 32 bits and prints them unsigned, so -1 becomes 4294967295.
std::string Unsigned(int64_t value) { return std::to_string(static_cast<uint32_t>(value)); }

}  // namespace

int32_t Tool::Menu::Count() const {
  if (table == nullptr) return static_cast<int32_t>(items.size());
  int32_t n = 0;
  while ((table[n].flags & kEnd) == 0) ++n;
  return n;
}

// Any index outside the rows gives an empty string, so callers may pass the selection of an empty
// menu.
const char* Tool::Menu::Label(int32_t i) const { return i >= 0 && i < Count() ? Items()[i].label : ""; }

ZanvilLockerModeratorTool::ZanvilLockerModeratorTool(ModeratorStore* store) : store_(store) {
  // Starts each menu on its first selectable row, passing over text such as the error message. A
  // menu without one keeps its default selection.
  for (int32_t m = 0; m < kMenus; ++m) {
    menus_[m].table = kTables[m];
    for (int32_t i = 0; i < menus_[m].Count(); ++i) {
      if ((menus_[m].Items()[i].flags & kSelectable) != 0) {
        menus_[m].selected = i;
        break;
      }
    }
  }
}

std::string ZanvilLockerModeratorTool::CommandLabel() const {
  return command_ != nullptr ? command_->Label(command_->selected) : "";
}

void ZanvilLockerModeratorTool::Update(const InputAction* actions) {
  if (!active_) return;
  // Runs once, on the first update that finds the store ready. Until then focus_ is not set here,
  // and the check below skips all input while it is null.
  if (!signedInNoted_ && store_->Ready()) {
    command_ = focus_ = &menus_[kMain];
    signedInNoted_ = true;
    persona_ = store_->PersonaName();
  }
  status_ = store_->Ready() ? "Authenticated (" + persona_ + ")" : "Not Authenticated";
  if (focus_ == nullptr || actions == nullptr) return;
  // Moving within a pane is ignored while a pane-switching action is held, and the other way
  // round, so a diagonal press does neither.
  if (!actions[2].down && !actions[3].down) {
    if (actions[0].Triggered()) Move(focus_, -1);
    if (actions[1].Triggered()) Move(focus_, 1);
  }
  if (!actions[0].down && !actions[1].down) {
    if (actions[2].Triggered() && command_ != nullptr) focus_ = command_;
    // An empty list_ cannot take the focus. The "No Items" row counts as a row, so a listing that
    // came back empty can still be entered.
    if (actions[3].Triggered() && list_.Count() > 0) focus_ = &list_;
  }
  if (actions[8].Triggered() && focus_->selected >= 0 && focus_->selected < focus_->Count()) {
    const Item& item = focus_->Items()[focus_->selected];
    Run(item.type, item.parameter);
  }
  // focus_ is tested again because the Run above may have changed the menu or the focus.
  if (actions[9].Triggered() && focus_ != nullptr && focus_->previous != nullptr) GoBack();
}

// Steps with wrap-around: in a pane of 4 rows, -1 from row 0 gives row 3 and +1 from row 3 gives
// row 0. Rows with kHighlight run their highlight command on arrival, which is how the details
// follow the selection in list_.
void ZanvilLockerModeratorTool::Move(Menu* pane, int32_t step) {
  const int32_t count = pane->Count();
  if (count == 0) return;
  pane->selected += step;
  if (pane->selected < 0) pane->selected = count - 1;
  if (pane->selected >= count) pane->selected = 0;
  const Item& item = pane->Items()[pane->selected];
  if ((item.flags & kHighlight) != 0) Run(item.highlightType, item.highlightParameter);
}

// Links the new menu back to the current one. The focus follows only if it was on the command
// pane, so a page opened while the player is in list_ does not pull the focus away. The menu must
// not already be open, or it would become its own previous and GoBack could not leave it.
void ZanvilLockerModeratorTool::Open(Menu* menu) {
  const bool focused = focus_ == command_;
  menu->previous = command_;
  command_ = menu;
  if (focused) focus_ = command_;
}

void ZanvilLockerModeratorTool::GoBack() {
  // list_ is not part of the menu chain, so going back from it pops the command pane, and the
  // focus stays on the list.
  Menu* from = focus_ == &list_ ? command_ : focus_;
  if (from == nullptr || from->previous == nullptr) return;
  const bool focused = focus_ == command_;
  command_ = from->previous;
  if (focused) focus_ = command_;
}

void ZanvilLockerModeratorTool::ShowProcessing() {
  // Chained requests call this again while the page is still up; opening it twice would link it to
  // itself.
  if (command_ == &menus_[kProcessingPage]) return;
  Open(&menus_[kProcessingPage]);
}

void ZanvilLockerModeratorTool::ShowError() {
  Menu* error = &menus_[kErrorPage];
  if (command_ == error) return;
  const bool focused = focus_ == command_;
  // The error page takes the place of the page it covers.
  error->previous = command_ != nullptr ? command_->previous : nullptr;
  // An ordinary menu stays reachable behind the error, while the processing and auto-fill pages
  // are dropped. From Listing, then processing, then error, Back returns to Listing; an error
  // raised directly on Listing also returns to Listing.
  if (command_ != &menus_[kProcessingPage] && command_ != &menus_[kAutoFillPage]) error->previous = command_;
  command_ = error;
  if (focused || focus_ == nullptr) focus_ = command_;
}

// Status 0 means the store accepted the request and will report through the callback. The callback
// has to come after the store call returns: if it ran inside the call, its GoBack would come
// before the processing page opens, and the page would stay up.
void ZanvilLockerModeratorTool::Started(int32_t status) {
  if (status == 0) {
    ShowProcessing();
  } else {
    ShowError();
  }
}

void ZanvilLockerModeratorTool::OnCommon(void* self, int32_t status) {
  auto* tool = static_cast<Tool*>(self);
  if (status == 0) {
    tool->GoBack();
  } else {
    tool->ShowError();
  }
}

// The menu commands kNone, kOpen and kBack share this switch with the operation numbers, so their
// values must stay distinct from the numbers used here.
void ZanvilLockerModeratorTool::Run(int32_t type, int32_t parameter) {
  const ModeratorDone common{&OnCommon, this};
  switch (type) {
    case kNone:
      return;
    case kOpen:
      if (parameter >= 0 && parameter < kMenus) Open(&menus_[parameter]);
      return;
    case kBack:
      GoBack();
      return;
    case 3:
      Listing(parameter);
      return;
    case 4: {
      int32_t contentType = 0;
      // Advances a linear congruential generator. With a 32-bit random_, dropping the low 8 bits
      // leaves 24, and dividing by 2^24 gives a value from 0 up to but not including 1.
      random_ = random_ * 1664525u + 1013904223u;
      const std::string name = TestCreationName((random_ >> 8) / 16777216.0, &contentType);
      Started(store_->UploadTestCreation(name, contentType, common));
      return;
    }
    case 13:
      deleteCounter_ = 0;
      DeleteNext();
      return;
    case 15:
      if (itemType_ != 0) Started(store_->Operation(type, parameter, itemType_, itemId_, common));
      return;
    case 9:
    case 10:
    case 17:
      // Moderation, features and reports are for snapshots and picks only;
      // with no highlighted row there is nothing to act on.
      if (itemType_ == 1 || itemType_ == 2) Started(store_->Operation(type, parameter, itemType_, itemId_, common));
      return;
    case 18:
      autoFillCounter_ = 0;
      UploadNext();
      return;
    case 19:
      ShowDetails(parameter);
      return;
    case 20:
      ChallengeListing(parameter);
      return;
    default:
      // Types 5, 6, 7, 8, 11, 12, 14, 16 and 21 end up here. They go to the store with the item
      // last shown by ShowDetails, and itemType_ is not checked first.
      if (type >= 5 && type <= 21) Started(store_->Operation(type, parameter, itemType_, itemId_, common));
      return;
  }
}

void ZanvilLockerModeratorTool::Listing(int32_t parameter) {
  // Kind 7 with 50 rows is the default, which "TopRated" (parameter 8) reaches through the default
  // case. The other menu parameters also map to one less than themselves, and 11 alone asks for
  // 500 rows.
  int32_t kind = 7, rows = 50;
  int64_t owner = 0;
  switch (parameter) {
    case 2:
      kind = 1;
      break;
    case 3:
      kind = 2;
      break;
    case 4: {
      kind = 3;
      // The owner is copied out here because the rows belong to the held listing, which is
      // released below before the new one starts. Without a valid selected row the owner stays 0.
      const std::vector<ModeratorRow>& held = store_->Rows();
      if (queryHeld_ && selectedRow_ >= 0 && selectedRow_ < static_cast<int32_t>(held.size()))
        owner = held[selectedRow_].ownerId;
      break;
    }
    case 5:
    case 6:
    case 7:
      kind = parameter - 1;
      break;
    case 9:
    case 10:
      kind = parameter - 1;
      break;
    case 11:
      kind = 10;
      rows = 500;
      break;
    default:
      break;
  }
  list_ = Menu();
  if (queryHeld_) store_->ReleaseListing();
  queryHeld_ = false;
  Started(store_->StartListing(kind, owner, rows, 0, {&OnQuery, this}));
}

void ZanvilLockerModeratorTool::ChallengeListing(int32_t number) {
  if (queryHeld_) store_->ReleaseListing();
  queryHeld_ = false;
  Started(store_->StartListing(0, 0, 10, number, {&OnQuery, this}));
}

void ZanvilLockerModeratorTool::FillList() {
  list_ = Menu();
  const std::vector<ModeratorRow>& rows = store_->Rows();
  const size_t shown = rows.size() < 38 ? rows.size() : 38;
  // All labels are added before any item is built, because the items keep c_str() pointers into
  // them and a growing vector may move its strings. At most 38 rows are shown, though the store
  // may hold more.
  for (size_t i = 0; i < shown; ++i) list_.labels.push_back(rows[i].name);
  if (shown == 0) list_.labels.emplace_back("No Items");
  for (size_t i = 0; i < list_.labels.size(); ++i) {
    const int32_t row = static_cast<int32_t>(i);
    // Highlighting and activating a row both run command 19, so either one shows its details.
    list_.items.push_back(shown == 0 ? Item{list_.labels[i].c_str(), kText, 0, 0, 0, 0}
                                     : Item{list_.labels[i].c_str(), kLine | kHighlight, 19, row, 19, row});
  }
  list_.selected = 0;
}

void ZanvilLockerModeratorTool::OnQuery(void* self, int32_t status) {
  auto* tool = static_cast<Tool*>(self);
  if (status != 0) {
    tool->queryHeld_ = false;
    tool->ShowError();
    return;
  }
  // Set before anything below uses the rows, since ShowDetails and DeleteNext refuse to work
  // without a held listing.
  tool->queryHeld_ = true;
  tool->FillList();
  tool->GoBack();
  const bool rows = !tool->store_->Rows().empty();
  // An empty result leaves the focus on the menu and also ends a delete run, because no further
  // rows came back.
  if (!rows) {
    tool->focus_ = tool->command_;
    tool->deleteCounter_ = 0;
  } else if (tool->deleteCounter_ > 0) {
    tool->GoBack();
    // The counter still holds the number of rows deleted from the previous listing; the new rows
    // have to be taken from index 0.
    tool->deleteCounter_ = 0;
    tool->DeleteNext();
  } else {
    tool->focus_ = &tool->list_;
  }
}

void ZanvilLockerModeratorTool::ShowDetails(int32_t index) {
  const std::vector<ModeratorRow>& rows = store_->Rows();
  // list_ can outlive the listing it was filled from, so a row still on screen may no longer have
  // data behind it.
  if (!queryHeld_ || index < 0 || index >= static_cast<int32_t>(rows.size())) return;
  const ModeratorRow& r = rows[index];
  // These three fields make the row the target of later commands: Run passes the type and id to
  // the store, and Listing takes the owner from the row index.
  itemType_ = r.lockerType;
  itemId_ = r.contentId;
  selectedRow_ = index;
  const char* yes = "Yup";
  const char* no = "No";
  // Identifiers from the metadata are printed as unsigned 32-bit values, while the score and
  // moderation date are signed. A pick shows rating 5 whatever its average is.
  details_ = {
      Line("Name:             ", r.name),
      Line("Author:           ", r.ownerName),
      Line("Rating:\t\t    ", r.pick ? 5 : r.averageRating),
      Line("UseCount:\t\t    ", r.useCount),
      Line("CreateDate:\t    ", r.creationDate),
      Line("ContentId:\t    ", r.contentId),
      Line("Original ContentId:", Unsigned(Meta(r, "original_content_id"))),
      Line("Category:\t\t    ", std::string(r.lockerType == 1 ? "Snapshot" : "QvPick")),
      Line("Content Type:     ", std::string(ContentTypeName(Meta(r, "content_type")))),
      Line("PuzzleId:         ", Unsigned(Meta(r, "puzzle_id"))),
      Line("LevelId:          ", Unsigned(Meta(r, "level_id"))),
      Line("Score:\t        ", static_cast<int32_t>(Meta(r, "score"))),
      Line("Moderation State: ", std::string(ModerationStateName(Meta(r, "moderation_state")))),
      Line("Moderation Date:  ", static_cast<int32_t>(Meta(r, "moderation_date"))),
      Line("Featured Content: ", std::string(Meta(r, "featured_content") == 1 ? "1" : "0")),
      Line("Creation Date:    ", Unsigned(Meta(r, "initial_creation_date"))),
      Line("Original Author:  ", r.author.substr(0, 32)),
      Line("Challenge Id", Meta(r, "challenge_id")),
      Line("----Item Functions----", std::string()),
      Line("IsBookmarked", std::string(r.favourite ? yes : no)),
      Line("GetPermissions", std::string(PermissionName(r.permission))),
      Line("IsQvPick", std::string(r.pick ? yes : no)),
      Line("IsQvPickFavorite", std::string(r.featuredPick ? yes : no)),
      Line("GetDLCMask", r.dlcUsage),
      Line("GetContentType", std::string(ContentTypeName(r.contentType))),
  };
}

// Deletes the row at deleteCounter_; OnDeleted calls back in for the next one. The rows must keep
// their places while the run goes on, since the counter is an index into them. It covers every
// held row, including those beyond the 38 shown.
void ZanvilLockerModeratorTool::DeleteNext() {
  const std::vector<ModeratorRow>& rows = store_->Rows();
  if (!queryHeld_ || static_cast<int32_t>(rows.size()) <= deleteCounter_) {
    // At 0 nothing has been deleted yet, so there was no listing or it had no rows, and the player
    // gets the error page.
    if (deleteCounter_ == 0) ShowError();
    return;
  }
  const ModeratorRow& row = rows[deleteCounter_];
  if (store_->Operation(12, 0, row.lockerType, row.contentId, {&OnDeleted, this}) != 0) {
    deleteCounter_ = 0;
    ShowError();
    return;
  }
  // Counted once the store has accepted the delete, so the counter names the next row. A value
  // above 0 also tells OnQuery that a delete run is under way.
  ++deleteCounter_;
  ShowProcessing();
}

void ZanvilLockerModeratorTool::OnDeleted(void* self, int32_t status) {
  auto* tool = static_cast<Tool*>(self);
  if (status != 0) {
    tool->deleteCounter_ = 0;
    tool->ShowError();
    return;
  }
  tool->ShowProcessing();
  // With 3 rows, the first two completions find the counter at 1 and 2 and go on; the third finds
  // 3 and moves on to a new listing.
  if (static_cast<int32_t>(tool->store_->Rows().size()) > tool->deleteCounter_) {
    tool->DeleteNext();
    return;
  }
  // This listing is gone; the next one of kind 6 carries the run on while
  // listings come back with rows.
  tool->store_->ReleaseListing();
  tool->queryHeld_ = false;
  tool->list_ = Menu();
  if (tool->store_->StartListing(6, 0, 50, 0, {&OnQuery, tool}) != 0) {
    tool->deleteCounter_ = 0;
    tool->ShowError();
  }
}

// Maps r to type 0, 1 or 2 and puts the type's first letter in place of the '?'. For example, r =
// 0.5 gives 1.5, cut to 1, "Solution", so persona "Ann" yields "contentSAnn". An r outside the
// range falls back to type 0, and the name is cut to 256 characters.
std::string ZanvilLockerModeratorTool::TestCreationName(double r, int32_t* contentType) const {
  int32_t t = static_cast<int32_t>(r * 3);
  if (t < 0 || t > 2) t = 0;
  if (contentType != nullptr) *contentType = t;
  std::string name = "content?";
  name[7] = ContentTypeName(t)[0];
  return (name + persona_).substr(0, 256);
}

void ZanvilLockerModeratorTool::UploadNext() {
  int32_t contentType = 0;
  random_ = random_ * 1664525u + 1013904223u;
  const std::string name = TestCreationName((random_ >> 8) / 16777216.0, &contentType);
  if (store_->UploadTestCreation(name, contentType, {&OnAutoFilled, this}) != 0) {
    ShowError();
    return;
  }
  Menu* page = &menus_[kAutoFillPage];
  char text[55];
  std::snprintf(text, sizeof text, "Auto filling content #%d", autoFillCounter_);
  // The label is stored first because the item points into it; both are replaced for each upload,
  // so the old pointer is not kept.
  page->labels = {text};
  page->items = {Item{page->labels[0].c_str(), kText, 0, 0, 0, 0}};
  page->selected = 0;
  // Only the first upload opens the page; later ones just change its text, as reopening would make
  // it its own previous.
  if (command_ != page) Open(page);
}

void ZanvilLockerModeratorTool::OnAutoFilled(void* self, int32_t status) {
  auto* tool = static_cast<Tool*>(self);
  if (status != 0) {
    tool->ShowError();
    return;
  }
  ++tool->autoFillCounter_;
  // The counter starts at 0, so with a limit of 3 the page shows #0, #1 and #2 and the third
  // completion ends the run.
  if (tool->autoFillCounter_ < tool->autoFillLimit_) {
    tool->UploadNext();
    return;
  }
  // The first step back closes the progress page and the second the "Are you sure?" menu beneath
  // it.
  tool->GoBack();
  tool->GoBack();
}
