/*
 * Runs the icons that float over a level for its puzzles, levels and gallery screens, and times
 * the movie that shows the spark count. Objects enter a fixed array as they are registered; Render
 * projects each visible one to a screen square, and TakeActions tests the pointer against the
 * squares the last Render left. GoHome and RequestLevel only note a level change; RunRequests
 * carries it out, and SparksHUD::Update calls that before it gives the hub its input. The game is
 * reached through host_, which may be null.
 */
#include "frontend/hub/level_select_hub.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// RenderEntry picks these by index, so the order is fixed: 0 and 1 are the bodies, 2 to 11 the
// numbers 1 to 10, 12 the zero and 13 the slash.
const char* const kHubPuzzleIconNames[14] = {"cog_body_empty", "cog_body_complete",
                                             "cog_01",         "cog_02",
                                             "cog_03",         "cog_04",
                                             "cog_05",         "cog_06",
                                             "cog_07",         "cog_08",
                                             "cog_09",         "cog_10",
                                             "cog_0",          "cog_slash"};
// Indices 1 to 14 are level numbers, and 1 to 9 also serve as digits of a threshold; there a zero
// is 15. The lock is 16.
const char* const kHubLevelIconNames[17] = {"levelbase_empty",
                                            "L_01",
                                            "L_02",
                                            "L_03",
                                            "L_04",
                                            "L_05",
                                            "L_06",
                                            "L_07",
                                            "L_08",
                                            "L_09",
                                            "L_10",
                                            "L_11",
                                            "L_12",
                                            "L_13",
                                            "L_14",
                                            "L_0",
                                            "level_lock"};

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int32_t kClockPerSecond = 3000;
constexpr size_t kTooltipCapacity = 256;
constexpr uint32_t kColourNormal = 0x80707070;
constexpr uint32_t kColourHovered = 0x80808080;

bool HasPrefix(const char* name, const char* prefix) {
  return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The skips are the lengths of "Puzzle_", "Level_" and "Screen_": "Level_Home" gives "Home". The
// result points into the entry's own string and is valid only while that name is unchanged.
const char* NameAfterPrefix(const HubEntry& e) {
  const size_t skip = e.role == kHubRolePuzzle ? 7 : e.role == kHubRoleLevel ? 6 : 7;
  return e.name.size() >= skip ? e.name.c_str() + skip : "";
}

// Colours are written on a 0-128 alpha scale; the device takes 0-255.
uint32_t DeviceColour(uint32_t colour) {
  const uint32_t a = colour >> 24;
  // Doubling 128 would give 256, which does not fit the byte, so 128 and above become 255; 64
  // becomes 128.
  const uint32_t alpha = a >= 128 ? 255 : a * 2;
  return (alpha << 24) | (colour & 0x00FFFFFF);
}

// The alpha (0-128 scale) scaled by an opacity of 0-1.
uint32_t WithOpacity(uint32_t colour, float opacity) {
  const auto a = static_cast<uint32_t>(static_cast<float>(colour >> 24) * opacity + 0.5f);
  return (a << 24) | (colour & 0x00FFFFFF);
}

struct ProfileLabelRow {
  int32_t minimum[5];
  const char* key;
};
// GetProfileLabel takes the first row whose minimums are all met, so the order matters: two shares
// of 34, then one of 68, then one of 34, and last a row without demands.
const ProfileLabelRow kProfileLabels[21] = {
    {{34, 34, 0, 0, 0}, "$PROFILE_LABEL_1"}, {{34, 0, 34, 0, 0}, "$PROFILE_LABEL_2"},
    {{34, 0, 0, 34, 0}, "$PROFILE_LABEL_3"}, {{34, 0, 0, 0, 34}, "$PROFILE_LABEL_4"},
    {{0, 34, 34, 0, 0}, "$PROFILE_LABEL_5"}, {{0, 34, 0, 34, 0}, "$PROFILE_LABEL_6"},
    {{0, 34, 0, 0, 34}, "$PROFILE_LABEL_7"}, {{0, 0, 34, 34, 0}, "$PROFILE_LABEL_8"},
    {{0, 0, 34, 0, 34}, "$PROFILE_LABEL_9"}, {{0, 0, 0, 34, 34}, "$PROFILE_LABEL_10"},
    {{68, 0, 0, 0, 0}, "$PROFILE_LABEL_11"}, {{0, 68, 0, 0, 0}, "$PROFILE_LABEL_12"},
    {{0, 0, 68, 0, 0}, "$PROFILE_LABEL_13"}, {{0, 0, 0, 68, 0}, "$PROFILE_LABEL_14"},
    {{0, 0, 0, 0, 68}, "$PROFILE_LABEL_15"}, {{34, 0, 0, 0, 0}, "$PROFILE_LABEL_16"},
    {{0, 34, 0, 0, 0}, "$PROFILE_LABEL_17"}, {{0, 0, 34, 0, 0}, "$PROFILE_LABEL_18"},
    {{0, 0, 0, 34, 0}, "$PROFILE_LABEL_19"}, {{0, 0, 0, 0, 34}, "$PROFILE_LABEL_20"},
    {{0, 0, 0, 0, 0}, "$PROFILE_LABEL_21"},
};

}  // namespace

LevelSelectHub& LevelSelectHub::Get() {
  static LevelSelectHub hub;
  return hub;
}

// The assignment wipes the host with everything else, so it is saved and put back. Render
// subtracts startSeconds from the clock to time the icons' motion.
void LevelSelectHub::Reset(float startSeconds) {
  LevelSelectHubHost* host = host_;
  *this = LevelSelectHub();
  host_ = host;
  startSeconds_ = startSeconds;
}

// Empties the array and clears the selected, hovered and enlarged indices, which would otherwise
// point at entries of the old level. entered_ stays true until the next TakeActions.
void LevelSelectHub::BeginLevel() {
  for (int32_t i = 0; i < count_; ++i) entries_[i] = HubEntry();
  suspensionFlags_ = 0;
  count_ = 0;
  suspended_ = 0;
  active_ = true;
  selected_ = -1;
  hovered_ = -1;
  hoverCounter_ = 0;
  entered_ = true;
  enlarged_ = -1;
}

// Takes the first usable level entry, failing that the first usable entry of any role, else -1.
// RenderEntry draws the chosen icon 1.25 times as large.
int32_t LevelSelectHub::EnlargeButton() {
  enlarged_ = -1;
  for (int32_t i = 0; i < count_ && enlarged_ < 0; ++i) {
    if (entries_[i].role == kHubRoleLevel && entries_[i].enabled && entries_[i].visible) enlarged_ = i;
  }
  for (int32_t i = 0; i < count_ && enlarged_ < 0; ++i) {
    if (entries_[i].enabled && entries_[i].visible) enlarged_ = i;
  }
  return enlarged_;
}

// Has no bounds check: the caller must make sure that count_ is below kHubEntryCapacity.
void LevelSelectHub::AddEntry(uint32_t objectId, int32_t role, const char* name) {
  HubEntry& e = entries_[count_++];
  e = HubEntry();
  e.objectId = objectId;
  e.role = role;
  e.name = name;
}

// An object whose role and name prefix do not agree is passed over with true; false means only
// that the array is full. Without a host the entry keeps its default states until
// UpdateLevelStates runs with one.
bool LevelSelectHub::RegisterObject(uint32_t objectId, int32_t role, const char* name) {
  const bool loader = (role == kHubRolePuzzle && HasPrefix(name, "Puzzle_")) ||
                      (role == kHubRoleLevel && HasPrefix(name, "Level_")) ||
                      (role == kHubRoleScreen && HasPrefix(name, "Screen_"));
  if (!loader) return true;
  // The record holds 32 entries; a level that places more loses the rest
  // rather than writing past the array.
  if (count_ >= kHubEntryCapacity) {
    ++refused_;
    return false;
  }
  AddEntry(objectId, role, name);
  HubEntry& e = entries_[count_ - 1];
  if (host_ == nullptr) return true;
  if (role == kHubRolePuzzle) {
    UpdatePuzzleCounts(e);
  } else if (role == kHubRoleLevel) {
    e.visible = host_->LevelLoaderVisible(name);
    e.enabled = host_->LevelLoaderUnlocked(name);
  }
  return true;
}

// Needs a host; the callers check for it first. Puzzles are asked for without their prefix, level
// loaders by their whole name.
void LevelSelectHub::UpdatePuzzleCounts(HubEntry& e) {
  const char* puzzle = NameAfterPrefix(e);
  host_->PuzzleSparks(puzzle, &e.sparksTotal, &e.sparksEarned);
  e.visible = e.enabled = host_->PuzzleAvailable(puzzle);
}

void LevelSelectHub::UpdateLevelStates() {
  if (host_ == nullptr) return;
  for (int32_t i = 0; i < count_; ++i) {
    HubEntry& e = entries_[i];
    if (e.role == kHubRoleLevel) {
      e.visible = host_->LevelLoaderVisible(e.name.c_str());
      e.enabled = host_->LevelLoaderUnlocked(e.name.c_str());
    } else if (e.role == kHubRolePuzzle) {
      UpdatePuzzleCounts(e);
    }
  }
}

// By the puzzle's name: counting loader objects finds another entry when
// puzzles and levels are mixed.
int32_t LevelSelectHub::FindPuzzleEntry(const char* puzzle) const {
  if (puzzle == nullptr) return -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (entries_[i].role == kHubRolePuzzle && strcasecmp(NameAfterPrefix(entries_[i]), puzzle) == 0) return i;
  }
  return -1;
}

// Only the earned count is renewed: the total goes to a local and is dropped, and a puzzle that is
// not available keeps its old numbers.
void LevelSelectHub::RefreshPuzzleEntry(const char* puzzle) {
  const int32_t i = FindPuzzleEntry(puzzle);
  if (i < 0 || host_ == nullptr) return;
  const char* name = NameAfterPrefix(entries_[i]);
  if (!host_->PuzzleAvailable(name)) return;
  int32_t total = 0;
  host_->PuzzleSparks(name, &total, &entries_[i].sparksEarned);
}

// Does not ask the host, whose answer replaces these states at the next UpdateLevelStates.
void LevelSelectHub::MarkPuzzleAvailable(const char* puzzle) {
  const int32_t i = FindPuzzleEntry(puzzle);
  if (i >= 0) entries_[i].visible = entries_[i].enabled = true;
}

// The counter tells what there is to undo: above kTooltipUpdates a tooltip was shown, above 2 the
// sound is due. At 0 nothing happens, so this can run on each update without a hover.
void LevelSelectHub::ResetHover() {
  if (host_ != nullptr) {
    if (hoverCounter_ > kTooltipUpdates) host_->HideToolTip();
    if (hoverCounter_ > 2) host_->PlaySound("GUI_button_enlarge");
  }
  hoverCounter_ = 0;
}

// Names the side on which the tooltip opens, away from the nearer edges: x 100, y 50 gives
// "SouthEast", x 600, y 300 gives "NorthWest", and y from 135 to 270 gives plain "East" or "West".
const char* LevelSelectHub::TooltipSide(float x, float y) {
  const bool east = x <= 400;
  if (y < 135) return east ? "SouthEast" : "SouthWest";
  if (y > 270) return east ? "NorthEast" : "NorthWest";
  return east ? "East" : "West";
}

std::string LevelSelectHub::PuzzleTooltipText(const char* level, const char* puzzle,
                                              const std::string& titleKey) {
  char text[kTooltipCapacity];
  if (level != nullptr && std::strcmp(level, "Theme_Park") == 0) {
    std::snprintf(text, sizeof text, "$Puzzle_%s_Tooltip", puzzle != nullptr ? puzzle : "");
  } else {
    std::snprintf(text, sizeof text, "$%s", titleKey.c_str());
  }
  return text;
}

bool LevelSelectHub::Update(GameActionSet& actions) {
  tookActions_ = TakeActions(actions);
  return tookActions_;
}

// Finds the hovered entry and acts on a press. The result is true only when a gallery page was
// opened or OpenLevelStart said so; starting a puzzle consumes the press but returns false.
bool LevelSelectHub::TakeActions(GameActionSet& actions) {
  entered_ = false;
  hovered_ = -1;
  if (host_ == nullptr) return false;
  LevelSelectHubHost& h = *host_;
  const bool pressedNow = GameInput::IsActionPressed(kActionAccept, actions);
  // A screen over the level takes its own presses; one made while the
  // level's HUD is not up yet waits for it (a second at most).
  if (h.ScreenHoldsFocus() || h.CoverflowShown() || h.RadialMenuInUse()) {
    heldPressUpdates_ = 0;
    return false;
  }
  if (!h.HudFlowHasScreen() || h.InputBlocked()) {
    if (pressedNow) {
      // Kept without a position, so the press acts on whatever is under the pointer in the first
      // update that gets past this block.
      heldPressUpdates_ = kHeldPressUpdates;
      heldPressStale_ = false;
    } else if (heldPressUpdates_ > 0) {
      --heldPressUpdates_;
    }
    return false;
  }
  GameAction& select = actions.actions[kActionAccept];
  if (!h.RadialMenuOpen() && GameInput::IsActionPressed(kToggleAction, actions)) {
    // Consumed even when the toggle is refused, which happens in "Home" with at most one spark and
    // while a puzzle is current.
    actions.actions[kToggleAction].consumed = 1;
    const char* level = h.LevelName();
    if ((h.TotalSparks() > 1 || level == nullptr || std::strcmp(level, "Home") != 0) && !h.PuzzleCurrent()) {
      iconsHidden_ = !iconsHidden_;
      if (iconsHidden_) {
        ResetHover();
        h.StopCogEffects();
      }
    }
  }
  float px = 0, py = 0;
  h.PointerPosition(&px, &py);
  if (suspended_ == 0) {
    for (int32_t i = 0; i < count_; ++i) {
      const HubEntry& e = entries_[i];
      // Squares of size 0 are those RenderEntry has ruled out for pointing. Where icons overlap,
      // the one registered first wins.
      if (!e.drawn || (e.role == kHubRolePuzzle && iconsHidden_) || !(e.screenSize > 0)) continue;
      if (e.screenX <= px && px < e.screenX + e.screenSize && e.screenY <= py &&
          py < e.screenY + e.screenSize) {
        hovered_ = i;
        break;
      }
    }
  }
  bool held = false;
  if (heldPressUpdates_ > 0) {
    // A press that hit nothing in the update before counts now only if the pointer has moved
    // since; one kept while the HUD was away counts regardless. Either is used up here.
    held = !heldPressStale_ || px != heldPressX_ || py != heldPressY_;
    heldPressUpdates_ = 0;
  }
  if (pressedNow && hovered_ < 0 && !held) {
    heldPressUpdates_ = 1;
    heldPressStale_ = true;
    heldPressX_ = px;
    heldPressY_ = py;
  }
  if (hovered_ < 0) {
    ResetHover();
    return false;
  }
  if (h.RadialMenuOpen()) return false;
  HubEntry& e = entries_[hovered_];
  const bool pressed = pressedNow || held;
  if (e.role == kHubRolePuzzle) {
    const char* puzzle = NameAfterPrefix(e);
    const bool exists = h.PuzzleExists(puzzle);
    if (tooltipsAllowed_) {
      // The compare comes before the increment, so the tooltip is shown once per hover; afterwards
      // the counter is above kTooltipUpdates, which is what lets ResetHover hide it.
      if (hoverCounter_++ == kTooltipUpdates) {
        const std::string typeKey = exists ? h.PuzzleTypeKey(puzzle) : std::string();
        const std::string text =
            exists ? PuzzleTooltipText(h.LevelName(), puzzle, h.PuzzleTitleKey(puzzle)) : std::string();
        const float half = e.screenSize * 0.5f;
        // Both forms turn a centre of 400 into 320; the 4:3 one draws other values closer to it,
        // so 800 gives 560 instead of 640.
        const float x = h.Is43Screen() ? (e.screenX + half) * 0.6f + 80 : (e.screenX + half) * 0.8f;
        const float y = (e.screenY + half) * 0.8f;
        h.ShowToolTip(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(half),
                      static_cast<int32_t>(half), TooltipSide(e.screenX, e.screenY), typeKey, text);
      }
    } else {
      ResetHover();
    }
    if (hoverCounter_ == kEnlargeUpdates) h.PlaySound("GUI_button_enlarge");
    if (pressed && e.enabled) {
      select.consumed = 1;
      if (exists) h.StartPuzzleFlow(puzzle);
      selected_ = hovered_;
    }
    return false;
  }
  ResetHover();
  if (!pressed) return false;
  if (e.role == kHubRoleLevel) {
    select.consumed = 1;
    // A locked level consumes the press and answers with a sound, while a disabled screen entry
    // further down leaves the press unconsumed.
    if (!e.enabled) {
      h.PlaySound("menu_block");
      return false;
    }
    h.PlaySound("GUI_level_button_press");
    return h.OpenLevelStart(NameAfterPrefix(e), e.name.c_str());
  }
  if (!e.enabled) return false;
  select.consumed = 1;
  h.OpenGalleryPage(NameAfterPrefix(e));
  return true;
}

void LevelSelectHub::Render(int32_t clock, float opacity) {
  if (!active_ || host_ == nullptr) return;
  opacity_ = std::clamp(opacity, 0.0f, 1.0f);
  LevelSelectHubHost& h = *host_;
  tooltipsAllowed_ = h.HudFlowHasScreen() && !h.RadialMenuInUse() && !h.CoverflowShown();
  const float t = static_cast<float>(clock) / kClockPerSecond - startSeconds_;
  float a = std::fmod(t, 4 * kPi);
  // fmod keeps the sign of t, which is negative while the clock is still before startSeconds_.
  if (a < 0) a += 4 * kPi;
  const float bob = std::sin(a) * 0.075f;
  // A triangle wave: it climbs from 0 to 0.25 at 2 pi and falls back to 0 at 4 pi, about 12.6
  // seconds, while bob makes two sine turns.
  const float sway = (a <= 2 * kPi ? a : 4 * kPi - a) * (1 / kPi) * 0.125f;
  if (suspended_ != 0) return;
  int32_t puzzles = 0, levels = 0;
  for (int32_t i = 0; i < count_; ++i) {
    HubEntry& e = entries_[i];
    // Invisible entries are counted too, so an icon keeps its number when others appear. Number
    // badges stop at the 15th level, because texture 15 is the zero digit.
    if (e.role == kHubRolePuzzle) ++puzzles;
    if (e.role == kHubRoleLevel) ++levels;
    RenderEntry(i, e, puzzles, levels, levels <= 14, sway, bob);
  }
}

// Stores the icon's pointer square for TakeActions, then draws body, badge, spark count and
// threshold. p and l are the running numbers of puzzles and levels, starting at 1.
void LevelSelectHub::RenderEntry(int32_t index, HubEntry& e, int32_t p, int32_t l, bool badges, float sway,
                                 float bob) {
  LevelSelectHubHost& h = *host_;
  if (!e.visible) return;
  float ox = 0, oy = 0;
  if (!h.ObjectPosition(e.objectId, &ox, &oy)) {
    e.drawn = false;
    return;
  }
  e.drawn = true;
  // The old square stays behind here; TakeActions leaves out hidden puzzles by its own test.
  if (e.role == kHubRolePuzzle && iconsHidden_) return;
  const float x = ox + sway, y = oy + bob, z = e.role == kHubRoleLevel ? 4.7f : 4.0f;
  const float half = e.enabled ? 1.5f : 2.75f;
  float cx = 0, cy = 0, ex = 0, ey = 0;
  // The second point lies 0.75 of the half size to the right, and its distance from the centre
  // gives both square and scale. With half 1.5 the offset is 1.125; if that spans 45 screen units,
  // the square is 90 wide, the scale 40 and the icon 120 wide.
  if (!h.WorldToScreen(x, y, z, &cx, &cy) || !h.WorldToScreen(x + half * 0.75f, y, z, &ex, &ey)) {
    e.screenSize = 0;
    return;
  }
  const float d = std::fabs(ex - cx);
  e.screenX = cx - d;
  e.screenY = cy - d;
  e.screenSize = 2 * d;
  // Seen edge-on or from behind, an icon cannot be pointed at.
  float camera[3], forward[3];
  h.Camera(camera, forward);
  const float v[3] = {x - camera[0], y - camera[1], z - camera[2]};
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const float dot = length > 0 ? (forward[0] * v[0] + forward[1] * v[1] + forward[2] * v[2]) / length : 0.0f;
  // With a forward vector of length 1, 0.3 means about 72.5 degrees off the view direction. Only
  // pointing is switched off; the icon is still drawn.
  if (dot < 0.3f) e.screenSize = 0;
  // Faded out of the hub's view, the icon cannot be pointed at.
  if (opacity_ <= 0) e.screenSize = 0;
  // Screen units per level unit at the icon, for the quads around it.
  const float scale = half > 0 ? d / (half * 0.75f) : 0;
  // Takes a position and half size in level units. The y term is subtracted because a larger level
  // y must land higher, at a smaller screen y.
  const auto place = [&](int32_t set, int32_t texture, float wx, float wy, float wh, uint32_t colour) {
    if (opacity_ <= 0) return;
    HubQuad q;
    q.set = set;
    q.texture = texture;
    q.x = cx + (wx - x) * scale;
    q.y = cy - (wy - y) * scale;
    q.half = wh * scale;
    q.colour = DeviceColour(WithOpacity(colour, opacity_));
    h.DrawQuad(q);
  };
  const bool highlighted = index == hovered_ && tooltipsAllowed_ && opacity_ > 0;
  const int32_t set = e.role == kHubRolePuzzle ? kHubPuzzleIcons : kHubLevelIcons;
  if (e.enabled) {
    const int32_t texture = e.role == kHubRolePuzzle && e.sparksEarned == e.sparksTotal ? 1 : 0;
    place(set, texture, x, y, highlighted || index == enlarged_ ? half * 1.25f : half,
          highlighted ? kColourHovered : kColourNormal);
  }
  if (badges || !e.enabled) {
    // Puzzle 1 shows texture 2, "cog_01"; level 1 shows texture 1, "L_01"; a disabled level shows
    // the lock.
    int32_t texture = 16;
    if (e.role == kHubRolePuzzle) texture = p <= 11 ? p + 1 : 13;
    if (e.role == kHubRoleLevel) texture = e.enabled ? l : 16;
    place(set, texture, x, y, half * 0.5f, highlighted ? kColourHovered : kColourNormal);
  }
  if (e.role == kHubRolePuzzle && e.sparksTotal >= 1 && e.sparksTotal <= 9 && highlighted) {
    h.StartCogEffect(index, x - 1.7f, y + 2.1f, z + 0.2f);
    e.effectStarted = true;
    // For 3 of 7 the glyphs are 4, 13 and 8: "cog_03", "cog_slash" and "cog_07", at x - 0.85, x
    // and x + 0.85. With none earned the first is 12, "cog_0".
    const int32_t earned = e.sparksEarned > 0 && e.sparksEarned <= 9 ? e.sparksEarned + 1 : 12;
    const int32_t glyphs[3] = {earned, 13, e.sparksTotal + 1};
    for (int32_t g = 0; g < 3; ++g)
      place(kHubPuzzleIcons, glyphs[g], x - 1.7f + 0.85f * (g + 1), y + 2.1f, 0.6f, kColourHovered);
  } else if (e.effectStarted) {
    h.StopCogEffect(index);
    e.effectStarted = false;
  }
  if (e.role == kHubRoleLevel && !e.enabled) {
    const int32_t threshold = h.LevelLoaderThreshold(e.name.c_str());
    if (threshold < 0) return;
    char digits[8];
    const int written = std::snprintf(digits, sizeof digits, "%i", threshold);
    // snprintf returns the length the whole number would need, so it is limited to the 7
    // characters that fit.
    const int32_t length = written < 0 ? 0 : written < 8 ? written : 7;
    for (int32_t c = 0; c < length && c < 3; ++c) {
      if (digits[c] < '0' || digits[c] > '9') continue;
      const int32_t texture = digits[c] == '0' ? 15 : digits[c] - '0';
      // Centres the row: "25" puts its digits at x - 0.425 and x + 0.425.
      place(kHubLevelIcons, texture, x - (length - 1) * 0.425f + 0.85f * c, y - 1.7f, 0.6f, kColourHovered);
    }
  }
}

// BeginLevel comes last and empties the array, so the new level's objects must be registered after
// this returns.
void LevelSelectHub::EnterLevel(const char* levelName) {
  if (host_ != nullptr) {
    host_->StopCogEffects();
    host_->LoadLevel(levelName);
  }
  BeginLevel();
}

void LevelSelectHub::GoHome(bool requestReturn) {
  if (requestReturn) returnRequested_ = true;
  iconsHidden_ = false;
  pendingLevel_ = "Home";
}

// ResetHover takes down a tooltip that is still up. While suspended_ is set, Render draws no icons
// and TakeActions finds no hover.
void LevelSelectHub::SuspendForPuzzle() {
  suspended_ = 1;
  hovered_ = -1;
  ResetHover();
  if (host_ != nullptr) host_->StopCogEffects();
}

// There is one slot: a later request replaces an earlier one, and null or an empty name cancels
// it.
void LevelSelectHub::RequestLevel(const char* levelName) {
  pendingLevel_ = levelName != nullptr ? levelName : "";
}

// Clears the suspension bit of value 2; the hub turns active only if no other bit is left. The
// states are asked for again because the puzzle may have changed the sparks.
void LevelSelectHub::ReturnFromTest() {
  if (host_ != nullptr) host_->LeavePuzzle();
  selected_ = -1;
  suspended_ = 0;
  suspensionFlags_ &= ~2u;
  active_ = suspensionFlags_ == 0;
  if (active_ && host_ != nullptr) host_->StopCogEffects();
  UpdateLevelStates();
}

void LevelSelectHub::TestUserPuzzle() {
  if (host_ != nullptr) {
    host_->StopCogEffects();
    host_->StartUserPuzzleTest();
  }
  hovered_ = -1;
  suspended_ = 1;
}

void LevelSelectHub::EndUserPuzzleTest() {
  selected_ = -1;
  suspended_ = 0;
}

void LevelSelectHub::RunRequests() {
  // The return runs before the level change, so a GoHome that asks for both leaves the puzzle
  // before "Home" is loaded.
  if (returnRequested_) {
    returnRequested_ = false;
    ReturnFromTest();
  }
  if (!pendingLevel_.empty()) {
    // Copied and cleared before the load, so a request made during EnterLevel is kept for the next
    // update.
    const std::string level = pendingLevel_;
    pendingLevel_.clear();
    EnterLevel(level.c_str());
  }
}

// Shares are fractions of 1, cut to whole percents. 0.75 and 0.25 in the first two places give 75
// and 25, which fail the pairs and meet the 68 of "$PROFILE_LABEL_11"; 0.5 and 0.5 meet
// "$PROFILE_LABEL_1".
const char* GetProfileLabel(const float shares[5]) {
  int32_t percent[5];
  for (int32_t i = 0; i < 5; ++i) percent[i] = static_cast<int32_t>(shares[i] * 100);
  for (const ProfileLabelRow& row : kProfileLabels) {
    bool met = true;
    for (int32_t i = 0; i < 5 && met; ++i) met = percent[i] >= row.minimum[i];
    if (met) return row.key;
  }
  // Shares of 0 or more do not get here, as the last row asks for only 0 in each place.
  return kProfileLabels[20].key;
}

SparksHUD& SparksHUD::Get() {
  static SparksHUD hud;
  return hud;
}

void SparksHUD::Reset() { *this = SparksHUD(); }

// The counter's stages are tested last one first, so each starts counting in the update after it
// was set: show, countdown, number with the start of the fade time, hide.
void SparksHUD::Update(LevelSelectHub& hub, GameActionSet& actions) {
  hub.RunRequests();
  if (hub.Active()) {
    hub.Update(actions);
  } else {
    hub.tookActions_ = false;
  }
  LevelSelectHubHost* host = hub.Host();
  if (host == nullptr) return;
  // The clock runs at 3000 ticks a second, so a third of it is milliseconds.
  const int32_t nowMs = host->ClockTicks() / 3;
  if (fadeRunning_ && nowMs - fadeStart_ >= static_cast<int32_t>(kFadeSeconds * 1000)) Hide();
  if (countdown_ > 0 && --countdown_ == 0) {
    host->SparksMovieCall("_level5.SetNumberSparks", "%d", host->TotalSparks());
    fadeRunning_ = true;
    fadeStart_ = nowMs;
  }
  // The request stays pending until the HUD flow has a screen.
  if (showRequested_ && host->HudFlowHasScreen()) {
    host->SparksMovieCall("_level5.DoShow", "", 0);
    countdown_ = kShowCountdown;
    showRequested_ = false;
  }
}

// Takes the host from the shared hub, not from the one passed to Update, and ends the fade even
// without a host.
void SparksHUD::Hide() {
  LevelSelectHubHost* host = LevelSelectHub::Get().Host();
  if (host != nullptr) host->SparksMovieCall("_level5.DoHide", "", 0);
  fadeRunning_ = false;
  fadeStart_ = 0;
}
