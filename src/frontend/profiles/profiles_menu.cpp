/*
 * Runs the menu of three save profiles. Task_ProfilesMenu is a step machine, advanced by Update,
 * that scans the slots and then idles until a click has it load, create or delete a profile.
 * FeStorageProfilesMenu turns movie events into calls on that task, and the task reports back
 * through delegates that refresh the movie. Both reach storage through g_host, and the client's
 * current slot is shared state that the steps move. The screen leaves by playing its outro once
 * and then calling mExit.
 */
#include "frontend/profiles/profiles_menu.h"

#include <algorithm>
#include <iterator>

#include "framework/text/wide_text.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/textinput/text_input.h"
#include "services/memcard/memcard.h"

namespace mc = Plim::MemCard;

namespace {

constexpr const char* kMovie = "FeStorageProfilesMenu.gfx";
constexpr const char* kCaptionKeys[Task_ProfilesMenu::kSlots] = {"$PROMENU_0", "$PROMENU_1", "$PROMENU_2"};
constexpr const char* kNameKeys[Task_ProfilesMenu::kSlots] = {"$PROFILENAME0", "$PROFILENAME1",
                                                              "$PROFILENAME2"};
constexpr uint32_t kMaskScan = 0x1;
constexpr uint32_t kMaskSave = 0x100;
constexpr uint32_t kMaskLoad = 0xF00C;

// Held as a plain pointer and not deleted here. It may be null, so each use checks it first;
// without a host there is no client either.
ProfilesMenuHost* g_host = nullptr;

StorageSystem::PlimmcIface* Client() { return g_host != nullptr ? g_host->Client() : nullptr; }

bool Succeeded(const StorageSystem::RequestState& state) { return state.result == mc::RESULT_SUCCESS; }

// Spaces and tabs count as blank, and so does an empty text.
bool Blank(const char16_t* text) {
  for (; *text != u'\0'; ++text) {
    if (*text != u' ' && *text != u'\t') return false;
  }
  return true;
}

size_t Length(const char16_t* text) {
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

char16_t* WriteCount(void* context, WideOutput out) {
  return FormatInteger({static_cast<int32_t>(*static_cast<uint32_t*>(context)), 1}, out);
}

}  // namespace

void SetProfilesMenuHost(ProfilesMenuHost* host) { g_host = host; }
ProfilesMenuHost* GetProfilesMenuHost() { return g_host; }

// ---- The task ----

Task_ProfilesMenu::Task_ProfilesMenu() : InstanceLink<Task_ProfilesMenu>(this) {}

// The three refresh delegates are emptied here, so they must be set after Start has run. The
// client's slot is remembered because the scan and the user's clicks move it; End puts it back.
bool Task_ProfilesMenu::Start() {
  for (int32_t i = 0; i < kSlots; ++i) SetCaption(i, "$GUI_NEW_GAME");
  step_ = 0;
  committed_ = 0;
  refreshText_ = {};
  refreshSlot_ = {};
  profileName_ = {};
  StorageSystem::PlimmcIface* client = Client();
  rememberedSlot_ = client != nullptr ? client->slot() : 0;
  return true;
}

void Task_ProfilesMenu::End() {
  StorageSystem::PlimmcIface* client = Client();
  // Once a profile was loaded or created, the slot it lives in stays selected. Otherwise the slot
  // from before the menu returns.
  if (committed_ == 0 && client != nullptr) client->SetSlot(rememberedSlot_);
}

void Task_ProfilesMenu::SetCaption(int32_t slot, const char* key) {
  std::u16string text;
  // Widens character by character, which is right only for plain ASCII keys.
  for (const char* p = key; *p != '\0'; ++p) text.push_back(static_cast<char16_t>(*p));
  StringManager::SetDynamicString(kCaptionKeys[slot], text.c_str());
}

void Task_ProfilesMenu::RefreshText(int32_t slot) {
  if (refreshText_.function != nullptr) refreshText_.function(refreshText_.context, slot);
}

void Task_ProfilesMenu::RefreshSlot(int32_t slot, int32_t used) {
  if (refreshSlot_.function != nullptr) refreshSlot_.function(refreshSlot_.context, slot, used);
}

bool Task_ProfilesMenu::IsSlotUsed(int32_t slot) const {
  return slot >= 0 && slot < kSlots && used_[slot] != 0;
}

// Reads the sparks of the profile the host has loaded last, so it belongs directly after that
// slot's load, before the next one replaces the data. The name delegate at the end relies on the
// same load.
void Task_ProfilesMenu::ShowSlotSparks(int32_t slot) {
  if (slot < 0 || slot >= kSlots) return;
  uint32_t sparks = g_host != nullptr ? g_host->LoadedSparks() : 0;
  char16_t text[256];
  const ListWriter writer{&WriteCount, &sparks};
  WideFormatList("$GUI_PROFILE_MENU_SPARKS", &writer, 1, WideOutput{text, text + 256});
  StringManager::SetDynamicString(kCaptionKeys[slot], text);
  if (profileName_.function != nullptr) profileName_.function(profileName_.context, slot);
}

// Selects the slot first, because steps 26 and 27 work on the client's current slot and take no
// index of their own. An unused slot is selected but no deletion starts.
void Task_ProfilesMenu::DeleteSlot(int32_t slot) {
  StorageSystem::PlimmcIface* client = Client();
  if (!IsIdle() || client == nullptr || slot < 0 || slot >= kSlots) return;
  client->SetSlot(slot);
  if (used_[slot] != 0) step_ = 26;
}

// A used slot starts loading at step 12. An empty one is only reported through waitingForName,
// which may be null, and the client's slot stays where it was.
void Task_ProfilesMenu::PickSlot(int32_t slot, int32_t* waitingForName) {
  StorageSystem::PlimmcIface* client = Client();
  if (!IsIdle() || client == nullptr || slot < 0 || slot >= kSlots) return;
  if (used_[slot] == 0) {
    if (waitingForName != nullptr) *waitingForName = slot;
    return;
  }
  client->SetSlot(slot);
  step_ = 12;
}

void Task_ProfilesMenu::CreateProfile(int32_t slot, const char16_t* name) {
  StorageSystem::PlimmcIface* client = Client();
  if (!IsIdle() || client == nullptr || slot < 0 || slot >= kSlots) return;
  // The host gets the name before step 23 saves the profile. A used slot never reaches that step,
  // so it is not overwritten.
  if (g_host != nullptr) g_host->SetProfileName(name);
  client->SetSlot(slot);
  if (used_[slot] == 0) step_ = 23;
}

bool Task_ProfilesMenu::Update() {
  const bool wasIdle = IsIdle();
  // Step may finish a job, so idleness is compared before and after it. The delegate then fires
  // once on each change to idle and not on every idle update.
  const bool done = Step();
  // A click the menu kept while it was busy is taken now.
  if (!wasIdle && IsIdle() && becameIdle.function != nullptr) becameIdle.function(becameIdle.context);
  return done;
}

// Does at most one step per call and never waits: a step that starts a request is followed by one
// that returns until its done field is set. Steps 0 to 9 scan the slots, 12 to 15 load a picked
// profile, 23, 24, 17, 18 and 25 create one, and 26 and 27 delete one. True means the task has
// ended.
bool Task_ProfilesMenu::Step() {
  StorageSystem::PlimmcIface* client = Client();
  // Without a client the task goes straight to its end, so the cases before kEndStep can use the
  // pointer unchecked.
  if (client == nullptr && step_ < kEndStep) step_ = kEndStep;
  switch (step_) {
    case 0:
      step_ = 1;
      break;
    case 1:
      mc::SetMonitor(1, kMaskScan);
      step_ = 2;
      break;
    case 2:
      // The card is there once its service is open.
      step_ = client->has_service() ? 3 : kEndStep;
      break;
    case 3:
      mc::SetMonitor(0, kMaskScan);
      client->CheckCard();
      step_ = 4;
      break;
    case 4:
      if (client->card_check().done == 0) break;
      if (!Succeeded(client->card_check())) {
        Fail();
      } else {
        const int32_t state = client->last_status();
        // Any other status ends the task, and the screen then plays its outro since there is
        // nothing to choose from.
        step_ = state == mc::STATUS_OK || state == mc::STATUS_CARD_CHANGED ? 5 : kEndStep;
      }
      break;
    case 5:
      client->FindFiles();
      step_ = 6;
      break;
    case 6: {
      const StorageSystem::FindResults& found = client->GetFindResults();
      if (found.done == 0) break;
      if (found.result != mc::RESULT_SUCCESS) {
        Fail();
        break;
      }
      for (int32_t i = 0; i < kSlots; ++i) {
        SetCaption(i, "$GUI_NEW_GAME");
        used_[i] = 0;
      }
      // With at least one file found the scan begins at slot 0; otherwise it begins at the slot
      // the client already has.
      if (found.count > 0) client->SetSlot(0);
      scanSlot_ = client->slot();
      step_ = 7;
      break;
    }
    case 7: {
      // This is how the scan ends: after slot 2 the counter is 3 and step 9 makes the task idle.
      if (scanSlot_ < 0 || scanSlot_ >= kSlots) {
        step_ = 9;
        break;
      }
      char entry[32];
      client->EntryNameOf(scanSlot_, entry);
      // Only a known entry is loaded, through step 8, which then comes back here for the next
      // slot. An unknown one is shown as empty and the next slot follows on the next update.
      if (client->IsKnownEntry(entry)) {
        used_[scanSlot_] = 1;
        mc::SetMonitor(1, kMaskLoad);
        mc::SetMonitor(0, kMaskScan);
        client->SetSlot(scanSlot_);
        client->LoadSaveGame(true, false);
        step_ = 8;
      } else {
        RefreshSlot(scanSlot_, 0);
        ++scanSlot_;
      }
      break;
    }
    case 8:
      if (client->load().done == 0) break;
      RefreshSlot(scanSlot_, 1);
      // The slot was already shown as used, so a failed load takes that back. If slot 1 fails, the
      // movie gets (1, 1) and then (1, 0), used_[1] returns to 0, and the scan goes on with slot
      // 2.
      if (!Succeeded(client->load())) {
        used_[scanSlot_] = 0;
        RefreshSlot(scanSlot_, 0);
      } else {
        // The caption and name strings are set before the movie is told to refresh its text.
        ShowSlotSparks(scanSlot_);
        RefreshText(scanSlot_);
      }
      ++scanSlot_;
      step_ = 7;
      break;
    case 9:
      step_ = kIdleStep;
      break;
    case kIdleStep:
      // A storage message or question moves the task out of idle, and step 11 holds it there until
      // both are gone.
      if (client->message_text()[0] != u'\0' || client->awaiting_answer()) step_ = 11;
      break;
    case 11:
      if (client->message_text()[0] == u'\0' && !client->awaiting_answer()) Fail();
      break;
    case 12:
      mc::SetMonitor(0, kMaskLoad);
      mc::SetMonitor(1, kMaskScan);
      client->LoadSaveGame(true, true);
      step_ = 13;
      break;
    case 13:
      if (client->load().done == 0) break;
      if (!Succeeded(client->load())) {
        Fail();
        break;
      }
      // The loaded profile is handed to the host before step 14 turns autosave on.
      if (g_host != nullptr) g_host->TakeLoadedProfile();
      step_ = 14;
      break;
    case 14:
    case 17:
      client->SetAutosave(true);
      // One body serves two paths: loading goes from 14 to 15, creating from 17 to 18.
      ++step_;
      break;
    case 15:
      if (client->autosave().done == 0) break;
      // Marks the choice as final so that End leaves the picked slot selected.
      committed_ = 1;
      step_ = kEndStep;
      break;
    case 18:
      if (client->autosave().done == 0) break;
      step_ = 25;
      break;
    case 23:
      client->MonitorOff();
      mc::SetMonitor(1, kMaskSave);
      client->SaveProfile();
      step_ = 24;
      break;
    case 24:
      if (client->save().done == 0) break;
      // A profile that did not reach the storage is not made: the menu
      // stays for another try (the storage has said why).
      step_ = Succeeded(client->save()) ? 17 : kIdleStep;
      break;
    case 25:
      // The step and the commit mark are written before the call, because nameEntered starts the
      // outro and may lead straight to the screen's exit.
      step_ = kDoneStep;
      committed_ = 1;
      nameEntered();
      return true;
    case 26:
      client->DeleteSaveGame();
      step_ = 27;
      break;
    case 27: {
      if (client->delete_state().done == 0) break;
      // The slot is the one DeleteSlot selected. If the deletion failed, its caption and used mark
      // stay, and the menu is idle again either way.
      const int32_t slot = client->slot();
      if (Succeeded(client->delete_state()) && slot >= 0 && slot < kSlots) {
        SetCaption(slot, "$GUI_NEW_GAME");
        RefreshText(slot);
        used_[slot] = 0;
        RefreshSlot(slot, 0);
      }
      step_ = kIdleStep;
      break;
    }
    case kEndStep:
      step_ = kDoneStep;
      return true;
    // Keeps answering true if the task is updated again after its end.
    case kDoneStep:
      return true;
    default:
      break;
  }
  return false;
}

// ---- The screen ----

namespace {

// Declared early because kEvents needs its address, while the body needs
// FeStorageProfilesMenuAccess, which comes after the table.
template <int Slot, bool Delete>
void SlotEvent(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count);

void OutroEvent(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  StorageSystem::PlimmcIface* client = Client();
  // The timed autosave is set up only if autosave is on, and before mExit, which hands control
  // away from this screen.
  if (client != nullptr && client->autosave_on() != 0 && g_host != nullptr)
    g_host->CreateTimedAutosaveTrigger();
  static_cast<FeStorageProfilesMenu*>(screen)->mExit();
}

const FeScreenEvent kEvents[] = {
    {"Event_DeleteSlot0", &SlotEvent<0, true>}, {"Event_DeleteSlot1", &SlotEvent<1, true>},
    {"Event_DeleteSlot2", &SlotEvent<2, true>}, {"Event_PanelSlot0", &SlotEvent<0, false>},
    {"Event_PanelSlot1", &SlotEvent<1, false>}, {"Event_PanelSlot2", &SlotEvent<2, false>},
    {"Event_OnOutroEnd", &OutroEvent},
};

void RefreshTextOf(void* context, int32_t slot) {
  static_cast<FeStorageProfilesMenu*>(context)->Invoke("_level0.RefreshProfileMenuText", "%d",
                                                       {MovieValue::Number(slot)});
}

}  // namespace

// Holds the functions behind the task's and text input's delegates, with the menu passed as an
// untyped context, and the one path that slot clicks take.
struct FeStorageProfilesMenuAccess {
  static void RefreshSlot(void* context, int32_t slot, int32_t used) {
    auto* menu = static_cast<FeStorageProfilesMenu*>(context);
    if (slot < 0 || slot >= Task_ProfilesMenu::kSlots) return;
    if (used == 0) {
      // Emptying the stored name also takes it out of the comparison in NameAccepted, so the name
      // of a deleted profile can be used again.
      menu->names_[slot][0] = u'\0';
      StringManager::SetDynamicString(kNameKeys[slot], u"");
    }
    menu->Invoke("_level0.RefreshProfileMenuSlot", "%d %d",
                 {MovieValue::Number(slot), MovieValue::Number(used)});
  }
  static void SetName(void* context, int32_t slot) {
    auto* menu = static_cast<FeStorageProfilesMenu*>(context);
    if (slot < 0 || slot >= Task_ProfilesMenu::kSlots || g_host == nullptr) return;
    const std::u16string name = g_host->LoadedProfileName();
    const size_t n =
        name.size() < FeStorageProfilesMenu::kNameUnits ? name.size() : FeStorageProfilesMenu::kNameUnits;
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), menu->names_[slot]);
    // A long name is cut to kNameUnits, and n can equal that number, so each names_ entry needs
    // one unit more for the terminator.
    menu->names_[slot][n] = u'\0';
    StringManager::SetDynamicString(kNameKeys[slot], menu->names_[slot]);
  }
  // Handles both fresh clicks and kept ones. Depending on the slot it deletes, loads a used
  // profile, or opens the text input for a new name. Clicks are dropped once the task is gone or
  // the outro has begun.
  static void HandleEvent(FeStorageProfilesMenu* menu, int32_t slot, bool erase) {
    Task_ProfilesMenu* task = menu->task_;
    if (task == nullptr || menu->outro_) return;
    // A click before the menu has read the slots (or while it saves) is
    // kept, the latest one, and taken once the menu is idle.
    if (!task->IsIdle()) {
      menu->keptSlot_ = slot;
      menu->keptErase_ = erase;
      return;
    }
    if (erase) {
      task->DeleteSlot(slot);
      return;
    }
    if (task->IsSlotUsed(slot)) {
      task->completion = {&FeStorageProfilesMenu::OnOutroTaskGone, menu};
      task->PickSlot(slot, nullptr);
      return;
    }
    // NameAccepted reads the slot from here once the text input is done. The input writes into
    // nameEntry_, so the menu has to outlive it; the destructor cancels an open one.
    menu->waitingSlot_ = slot;
    menu->nameEntry_[0] = u'\0';
    FeTextInput::Open("$GUI_ENTER_PROFILE_NAME", menu->nameEntry_, FeStorageProfilesMenu::kNameUnits,
                      {&NameCancelledOf, menu}, {&NameAcceptedOf, menu});
  }
  static void TakeKeptClick(void* context) {
    auto* menu = static_cast<FeStorageProfilesMenu*>(context);
    const int32_t slot = menu->keptSlot_;
    if (slot < 0) return;
    // Cleared before the click is handled, so it cannot be taken twice. A delete click on slot 1
    // during the scan is kept as slot 1 with keptErase_ true and is carried out when the scan
    // ends.
    menu->keptSlot_ = -1;
    HandleEvent(menu, slot, menu->keptErase_);
  }
  static void NameCancelledOf(void* menu) { static_cast<FeStorageProfilesMenu*>(menu)->NameCancelled(); }
  static void NameAcceptedOf(void* menu) { static_cast<FeStorageProfilesMenu*>(menu)->NameAccepted(); }
  static void ResetAndLeave(void* context) {
    // The profile is reset before the outro, since PlayOutro may call mExit at once.
    if (g_host != nullptr) g_host->ResetProfile();
    static_cast<FeStorageProfilesMenu*>(context)->PlayOutro();
  }
};

namespace {
template <int Slot, bool Delete>
void SlotEvent(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  FeStorageProfilesMenuAccess::HandleEvent(static_cast<FeStorageProfilesMenu*>(screen), Slot, Delete);
}
}  // namespace

FeStorageProfilesMenu::FeStorageProfilesMenu(MovieSlot* slot)
    : FeScreen(slot, std::begin(kEvents), std::end(kEvents)) {}

FeStorageProfilesMenu* FeStorageProfilesMenu::Create(FeDelegate exit) {
  for (const char* key : kCaptionKeys) StringManager::SetDynamicString(key, u" ");
  for (const char* key : kNameKeys) StringManager::SetDynamicString(key, u" ");
  auto* menu = new FeStorageProfilesMenu(LoadScreenMovie(kMovie));
  menu->task_ =
      Presentation::TaskHandler::Create<Task_ProfilesMenu>("Presentation:TaskHandler::Task_ProfilesMenu");
  // If no task could be made the screen still opens, but HandleEvent ignores its clicks.
  if (menu->task_ != nullptr) {
    menu->task_->completion = {&FeStorageProfilesMenu::OnTaskGone, menu};
    // The task's Start empties these delegates, so attaching them before it would lose them.
    menu->task_->SetRefreshTextDelegate({&RefreshTextOf, menu});
    menu->task_->SetRefreshSlotDelegate({&FeStorageProfilesMenuAccess::RefreshSlot, menu});
    menu->task_->SetProfileNameDelegate({&FeStorageProfilesMenuAccess::SetName, menu});
    menu->task_->becameIdle = {&FeStorageProfilesMenuAccess::TakeKeptClick, menu};
  }
  menu->mExit = exit;
  return menu;
}

FeStorageProfilesMenu::~FeStorageProfilesMenu() {
  // An open text input still points at this menu's nameEntry_ and callbacks.
  if (FeTextInput::Current() != nullptr) FeTextInput::Cancel();
  if (task_ != nullptr) {
    // The task must not call back into a screen that has gone.
    task_->completion = {};
    task_->becameIdle = {};
    task_->finished = true;
  }
  for (const char* key : kCaptionKeys) StringManager::RemoveDynamicString(key);
  for (const char* key : kNameKeys) StringManager::RemoveDynamicString(key);
}

void FeStorageProfilesMenu::PlayOutro() {
  // The outro can be asked for more than once, as when a created profile calls ResetAndLeave and
  // the task's completion follows. Only the first request counts. Normally mExit comes from
  // OutroEvent when the movie reports the end.
  if (outro_) return;
  outro_ = true;
  // Without a movie nothing answers the outro; the menu is left at once.
  if (!Invoke("_root.invokeProfilesMenuPlayOutro")) mExit();
}

void FeStorageProfilesMenu::OnTaskGone(void* context) {
  auto* menu = static_cast<FeStorageProfilesMenu*>(context);
  // Cleared before the outro: PlayOutro may run mExit, and a destructor that followed would
  // otherwise write to a task that has gone.
  menu->task_ = nullptr;
  // A task that ends without a profile leaves nothing to choose from.
  menu->PlayOutro();
}

void FeStorageProfilesMenu::OnOutroTaskGone(void* context) {
  auto* menu = static_cast<FeStorageProfilesMenu*>(context);
  menu->task_ = nullptr;
  menu->PlayOutro();
}

void FeStorageProfilesMenu::NameCancelled() { ScaleformGFxManager::OnMouseUp(0, 0, 0, 1); }

// Checks the entered name in order: not blank, not already shown in another slot, and the task
// still able to take it. The first two failures show a dialog and create nothing, so the user has
// to click the slot again.
void FeStorageProfilesMenu::NameAccepted() {
  ScaleformGFxManager::OnMouseUp(0, 0, 0, 1);
  DialogOptions options;
  options.hudStyle = true;
  options.focusLevel = 1;
  if (Blank(nameEntry_)) {
    ShowDialog({}, {"$GUI_PROFILE_TITLE", "$GUI_PROFILE_NO_NAME", "$GUI_OK"}, options);
    return;
  }
  for (const auto& name : names_) {
    // Empty entries are slots without a profile and are skipped. The comparison is exact, so names
    // that differ only in case count as different.
    if (name[0] != u'\0' && std::u16string(name) == std::u16string(nameEntry_)) {
      nameEntry_[0] = u'\0';
      ShowDialog({}, {"$GUI_PROFILE_TITLE", "$GUI_PROFILE_SAME_NAME", "$GUI_OK"}, options);
      return;
    }
  }
  // The task may have ended or become busy while the name was typed, so its state is checked again
  // here.
  if (task_ == nullptr || !task_->IsIdle() || waitingSlot_ < 0) return;
  // Set before the creation starts; it runs at step 25, after the save succeeded and the autosave
  // request finished.
  task_->nameEntered = {&FeStorageProfilesMenuAccess::ResetAndLeave, this};
  char16_t name[kNameUnits + 1] = {};
  // At most kNameUnits units are copied into a zeroed array one unit longer, so the name always
  // ends with a terminator.
  const size_t n = Length(nameEntry_) < static_cast<size_t>(kNameUnits) ? Length(nameEntry_) : kNameUnits;
  std::copy(nameEntry_, nameEntry_ + n, name);
  task_->CreateProfile(waitingSlot_, name);
}
