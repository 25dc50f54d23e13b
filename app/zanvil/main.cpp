// The game program. Its only option is --help; everything else about a run
// comes from the data beside it, the settings and the environment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot/startup/entry.h"
#include "boot/staticinit/static_construction.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/gl_device.h"
#include "platform/d3d9/present_pacing.h"
#include "platform/input/desk_input.h"
#include "platform/soundkit/sound_device.h"
#include "platform/win/clock.h"
#include "platform/win/desk.h"
#include "platform/win/desk_gl.h"
#include "platform/win/registry.h"
#include "platform/win/window.h"
#include "services/core/core_threads.h"

namespace {

// Any fixed start does; not 0, which some counters read as "never".
constexpr std::uint32_t kGameClockStartMs = 1000;

const char kHelp[] =
    "usage: zanvil [--help]\n"
    "Runs the game on the data archives in the working directory (Game.cfg must be among them).\n"
    "\n"
    "Environment:\n"
    "  PRINT_DEVICE, PRINT_CHANNEL  switch the log's devices and channels (e.g. PRINT_CHANNEL=print_ch_std)\n"
    "  ZANVIL_TRACE=1               log each module's phases (Init, Start, Stop, Shutdown) as they run\n"
    "  ZANVIL_VERBOSE=1             log the game's inner workings too (memory, render stores, online\n"
    "                               states, content modes, each sound and where it begins in the sound)\n"
    "  ZANVIL_DEVICE=gl|software    what draws the frames: gl, the graphics card through OpenGL 3.3 (the\n"
    "                               default in a window when the driver offers it and draws on a card;\n"
    "                               a driver that draws on the processor, such as Mesa's llvmpipe, is\n"
    "                               slower than the rasteriser and only used when asked for); software,\n"
    "                               the rasteriser (always without a window). The settings' Device=\"gl\" "
    "or\n"
    "                               \"software\" under [Software\\Quelmarck\\Zanvil\\GameSettings] asks the\n"
    "                               same; the variable wins. The choice is reported at start\n"
    "  ZANVIL_HEADLESS=1|0          1: open no window, play no sound device (as in tests and the scripted\n"
    "                               demo); 0: open the window even for a scripted run. Unset: a window\n"
    "                               when a display is there and no scripted player or quit time is given\n"
    "  ZANVIL_QUIT_AFTER_MS=N       quit by itself N milliseconds after the start\n"
    "  ZANVIL_MOVIE_CONTRACTS=DIR   folder of the interface movies' contract files (default: .)\n"
    "  ZANVIL_MOVIE_SCRIPT=S        a scripted player: \"<seconds> <movie> <call>; ...\", each call made\n"
    "                               by that movie once it has been shown for the seconds given; a\n"
    "                               call \"<name>:<text>\" passes the text as its one argument\n"
    "  ZANVIL_LEVEL=NAME            start in the level of that name (default Home; names as in the\n"
    "                               level table, e.g. Theme_Park); a name that is not there ends the start\n"
    "  ZANVIL_PUZZLE=NAME           start that puzzle of the level once it is in\n"
    "  ZANVIL_SKIP_PROFILES_MENU=1  leave the profiles menu out of the boot (the run keeps an empty "
    "profile)\n"
    "  ZANVIL_SKIP_WELCOME=1        leave a new player's welcome (message and fireworks) out of the first "
    "level\n"
    "  ZANVIL_TUTORIALS_SEEN=1      a new profile counts every tutorial as seen (no level's first-visit\n"
    "                               tutorial holds the player's menus)\n"
    "  ZANVIL_INPUT_SCRIPT=FILE     a scripted player's keys, mouse and pads: lines \"<seconds> <event>\"\n"
    "  ZANVIL_CLOCK=game|wall       game: every tick is one 40 ms update and render, as fast as the machine\n"
    "                               goes, loads take no game time (the same run on any machine); wall: "
    "paced\n"
    "                               by the real clock (default: game with an input script, wall without)\n"
    "  ZANVIL_SERVICE_REDIRECTOR=H:P connect to the online service through its redirector at host H,\n"
    "                               port P, instead of the settings' ServiceRedirector=\"H:P\" under\n"
    "                               [Software\\Quelmarck\\Zanvil\\Online] (none is built in: without\n"
    "                               either the game runs offline)\n"
    "  ZANVIL_SERVICE_CA=FILE       trust the certificate authority in FILE (DER) for those connections\n"
    "                               (instead of the settings' ServiceAuthority=\"FILE\")\n"
    "  ZANVIL_SERVICE_NOUPNP=1      leave UPnP off (no search for the router on the local network)\n"
    "  ZANVIL_SIGNIN=flow|guest|email|none  once connected, sign in through the login flow's screens\n"
    "                               (the default), as a guest or by e-mail without screens, or not at all\n"
    "  ZANVIL_SIGNIN_DEVICE=N       the guest's device number (default 1)\n"
    "  ZANVIL_SIGNIN_EMAIL=ADDRESS, ZANVIL_SIGNIN_PASSWORD=TEXT  the e-mail account (no account is built "
    "in)\n"
    "  ZANVIL_MODERATOR=A/B/...     developer builds with the moderator's console: switch it on and choose\n"
    "                               its menu items A, B, ... in turn once the level is in play\n"
    "  ZANVIL_NO_VSYNC=1            present without waiting for the display's 60 Hz tick (free-running)\n"
    "  ZANVIL_SCREENSHOT=FILE       write the last frame's back buffer to FILE (a TGA picture) on quitting\n"
    "  ZANVIL_SCREENSHOT_AT_MS=MS   with ZANVIL_SCREENSHOT: take the picture MS ms after the first frame "
    "instead;\n"
    "                               a rising list (MS,MS,...) takes one at each, to FILE with -MS before\n"
    "                               its extension\n"
    "  ZANVIL_RESOLUTION=WxH        in a window: the size frames are drawn at, scaled to the window;\n"
    "                               unset, the resolution saved from the options, else the window's size\n"
    "                               (1280x720) when the card draws, else one by the cores for the\n"
    "                               rasteriser (960x540 on up to 3, 1280x720 on more)\n"
    "  ZANVIL_WINDOW_SHOT=FILE      in a window: write what it shows to FILE (a TGA picture) on quitting\n"
    "  ZANVIL_THUMBNAIL=FILE        write the level's thumbnail, as captured in play, to FILE (a JPEG)\n"
    "  ZANVIL_RASTERISE=1           draw every frame's pixels even without a screenshot (slower)\n"
    "  ZANVIL_DEBUG_DRAW=1          draw the physics bodies' outlines over the models\n"
    "  ZANVIL_AUDIO_WAV=FILE        write the game's mixed sound (48 kHz stereo) to FILE, a WAV file\n"
    "  ZANVIL_DRAWN_TEXTS=FILE      write every different text the interface movies drew (under the\n"
    "                               language's code), their buttons with their words, and texts that\n"
    "                               leave their box or the screen or overlap another, to FILE\n"
    "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR  where settings, saves and the lock file go\n"
    "  XDG_CONFIG_DIRS              its first folder holds the machine's settings\n"
    "  HOME                         holds the settings and saves when XDG_CONFIG_HOME, XDG_DATA_HOME\n"
    "                               are not set\n"
    "\n"
    "Exit codes: 1 normal quit, 0 another copy of the game is already running, 2 the start failed,\n"
    "3 the input script waited for something the game never announced, or for a button it never drew\n"
    "(its later steps not played).\n"
    "The log is the program's standard output and error; the game's own lines show with\n"
    "PRINT_CHANNEL=print_ch_std (redirect them to a file to keep them).\n";

// "<width>x<height>", each side 320 to 4096.
bool ParseResolution(const char* text, unsigned* width, unsigned* height) {
  unsigned w = 0, h = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text, "%u%c%u%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  if (w < 320 || w > 4096 || h < 180 || h > 4096) return false;
  *width = w;
  *height = h;
  return true;
}

// The size frames are drawn at in a window: asked for; the window's own
// when the card draws; else what the software rasteriser keeps up with on
// the cores this process may run on.
void InternalResolution(bool card, unsigned* width, unsigned* height) {
  const char* asked = std::getenv("ZANVIL_RESOLUTION");
  if (asked != nullptr && *asked != '\0' && ParseResolution(asked, width, height)) return;
  if (card) {
    int w = 0, h = 0;
    platform::win::FirstWindowSize(&w, &h);
    *width = static_cast<unsigned>(w);
    *height = static_cast<unsigned>(h);
    return;
  }
  std::uint32_t w = 0, h = 0;
  platform::d3d9::FittingFrameSize(&w, &h);
  *width = w;
  *height = h;
}

bool ScriptedOrTimed() {
  for (const char* name : {"ZANVIL_INPUT_SCRIPT", "ZANVIL_MOVIE_SCRIPT", "ZANVIL_QUIT_AFTER_MS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Headless, the game draws into no window: with neither a scripted player
// nor a time to quit, the title would wait for a press that can never come.
bool NeedsAPlayer() {
  if (ScriptedOrTimed()) return false;
  std::fprintf(stderr,
               "zanvil: no display to open the game's window on (DISPLAY is not set, or ZANVIL_HEADLESS=1),\n"
               "zanvil: so it runs headless: it opens no window, and no one can press start at its title.\n"
               "zanvil: it needs a scripted player (ZANVIL_INPUT_SCRIPT=FILE: keys and clicks by time, the\n"
               "zanvil: title's start press first) or a time to quit (ZANVIL_QUIT_AFTER_MS=N);\n"
               "zanvil: app/zanvil/play_demo.sh <this program> <demo data folder> plays the demo's player.\n"
               "zanvil: its log is this output: PRINT_CHANNEL=print_ch_std shows the game's own lines,\n"
               "zanvil: ZANVIL_VERBOSE=1 its inner workings (zanvil --help lists every switch).\n");
  return true;
}

// A switch with a value the game cannot use is said at once, instead of
// being ignored in a run that then does something else.
bool SwitchesUsable() {
  const char* quitAfter = std::getenv("ZANVIL_QUIT_AFTER_MS");
  if (quitAfter != nullptr && *quitAfter != '\0') {
    if (!platform::win::ParseQuitAfter(quitAfter)) {
      std::fprintf(stderr,
                   "zanvil: ZANVIL_QUIT_AFTER_MS must be a whole number of milliseconds, not \"%s\"\n",
                   quitAfter);
      return false;
    }
  }
  const char* clock = std::getenv("ZANVIL_CLOCK");
  if (clock != nullptr && *clock != '\0' && std::strcmp(clock, "game") != 0 &&
      std::strcmp(clock, "wall") != 0) {
    std::fprintf(stderr, "zanvil: ZANVIL_CLOCK must be game or wall, not \"%s\"\n", clock);
    return false;
  }
  const char* resolution = std::getenv("ZANVIL_RESOLUTION");
  unsigned width = 0, height = 0;
  if (resolution != nullptr && *resolution != '\0' && !ParseResolution(resolution, &width, &height)) {
    std::fprintf(stderr,
                 "zanvil: ZANVIL_RESOLUTION must be <width>x<height> (320x180 to 4096x4096), not \"%s\"\n",
                 resolution);
    return false;
  }
  const char* device = std::getenv("ZANVIL_DEVICE");
  if (device != nullptr && *device != '\0' && std::strcmp(device, "gl") != 0 &&
      std::strcmp(device, "software") != 0) {
    std::fprintf(stderr, "zanvil: ZANVIL_DEVICE must be gl or software, not \"%s\"\n", device);
    return false;
  }
  const char* headless = std::getenv("ZANVIL_HEADLESS");
  if (headless != nullptr && *headless != '\0' && std::strcmp(headless, "0") != 0 &&
      std::strcmp(headless, "1") != 0) {
    std::fprintf(stderr, "zanvil: ZANVIL_HEADLESS must be 1 or 0 (or unset), not \"%s\"\n", headless);
    return false;
  }
  return true;
}

// A person at a desk gets the window, the real keyboard, mouse and pads and
// the sound device; tests and scripted runs keep the headless stand-ins
// unless ZANVIL_HEADLESS=0 asks for the desk. Answers false when the desk
// is wanted (a display named, or ZANVIL_HEADLESS=0) and cannot be had.
bool ChooseDesk(bool* desk) {
  const char* headless = std::getenv("ZANVIL_HEADLESS");
  const bool forced = headless != nullptr && std::strcmp(headless, "0") == 0;
  const bool refused = headless != nullptr && std::strcmp(headless, "1") == 0;
  *desk = false;
  if (refused || (!forced && (ScriptedOrTimed() || !platform::win::DisplayNamed()))) return true;
  std::string error;
  if (!platform::win::UseDesk(&error)) {
    // A display named for a person to play on that cannot be opened ends
    // the start: a game without a window would wait for a player who
    // cannot see it.
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "zanvil: the game's window cannot be opened on the display%s%s%s (%s);\n"
                 "zanvil: check DISPLAY (or WAYLAND_DISPLAY, SDL_VIDEODRIVER), or set ZANVIL_HEADLESS=1 for a\n"
                 "zanvil: scripted run without a window\n",
                 display != nullptr && *display != '\0' ? " \"" : "", display != nullptr ? display : "",
                 display != nullptr && *display != '\0' ? "\"" : "", error.c_str());
    return false;
  }
  *desk = true;
  platform::input::UseDeskInput();
  platform::soundkit::UseSoundDevice();
  // The game ends through the exit table (a quit ends the process at once,
  // past the C run time's own exit list): the display and the sound device
  // are handed back on every way out.
  Plim::RegisterExitHandler([] {
    platform::soundkit::StopSoundDevice();
    platform::win::StopDesk();
  });
  return true;
}

// The device asked for: the environment's, else the settings' (user, then
// machine); empty when neither asks.
std::string DeviceAsked(std::string* from) {
  const char* variable = std::getenv("ZANVIL_DEVICE");
  if (variable != nullptr && *variable != '\0') {
    *from = "ZANVIL_DEVICE";
    return variable;
  }
  using platform::win::SettingsHive;
  using platform::win::SettingsKey;
  std::string value;
  for (SettingsHive hive : {SettingsHive::kUser, SettingsHive::kMachine}) {
    auto key = SettingsKey::Open(hive, "Software\\Quelmarck\\Zanvil\\GameSettings");
    if (key && key->ReadText("Device", &value)) {
      *from = "the setting Device";
      return value;
    }
  }
  return "";
}

// The card draws when the game has a window, nothing asks for the
// rasteriser and the driver offers OpenGL 3.3 on a graphics card; a driver
// that draws on the processor (Mesa's llvmpipe) is slower than the
// rasteriser and draws only when asked for. The rasteriser otherwise. The
// choice and its reason are reported; a run without a window and without a
// question says nothing (its log stays as it was). True when the card draws.
bool ChooseDevice(bool desk) {
  std::string from;
  const std::string asked = DeviceAsked(&from);
  std::string why;
  if (asked == "software") {
    why = "asked for by " + from;
  } else if (!asked.empty() && asked != "gl") {
    why = from + " must be gl or software, not \"" + asked + "\"";
  } else if (!desk) {
    if (asked.empty()) return false;
    why = "the game has no window";
  } else if (!platform::win::OpenOffscreenGl(&why)) {
    platform::win::CloseOffscreenGl();
  } else if (asked.empty() && platform::d3d9::GlRendererIsSoftware()) {
    why = "the OpenGL driver, " + platform::d3d9::GlRendererName() +
          ", draws on the processor and is slower than the rasteriser; ZANVIL_DEVICE=gl asks for it";
    platform::win::CloseOffscreenGl();
  } else if (platform::d3d9::StartGlDraws(&why)) {
    // The window takes the card's context and shows its frames itself;
    // where it cannot, its own renderer shares the thread and makes its
    // context current.
    platform::d3d9::SetGlContextKeeper(platform::win::MakeOffscreenGlCurrent);
    platform::win::ShowCardFrames(platform::d3d9::PaintShownInWindow, platform::d3d9::ReadWindowPixels);
    std::printf("zanvil: the frames are drawn by the graphics card (%s)\n",
                platform::d3d9::GlRendererName().c_str());
    std::fflush(stdout);
    Plim::RegisterExitHandler([] {
      platform::d3d9::StopGlDraws();
      platform::win::CloseOffscreenGl();
    });
    return true;
  } else {
    platform::win::CloseOffscreenGl();
  }
  std::printf("zanvil: the frames are drawn by the software rasteriser (%s)\n", why.c_str());
  std::fflush(stdout);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0;
    if (!help) std::fprintf(stderr, "zanvil: unknown argument \"%s\"\n", argv[1]);
    std::fputs(kHelp, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  bool desk = false;
  if (!SwitchesUsable() || !ChooseDesk(&desk) || (!desk && NeedsAPlayer())) return 2;
  const bool card = ChooseDevice(desk);
  if (desk) {
    unsigned width = 0, height = 0;
    InternalResolution(card, &width, &height);
    platform::d3d9::UseDesktopSize(width, height);
  }
  // A scripted player runs on the game clock unless the wall clock is asked
  // for: its run is then the same whatever the machine's speed or load.
  const char* script = std::getenv("ZANVIL_INPUT_SCRIPT");
  const char* clock = std::getenv("ZANVIL_CLOCK");
  const bool scripted = script != nullptr && *script != '\0';
  const bool gameClock = clock != nullptr && *clock != '\0' ? std::strcmp(clock, "game") == 0 : scripted;
  if (gameClock) platform::win::UseGameClock(kGameClockStartMs);
  // Like a real display, the headless device holds each present until its
  // tick, so that the game sleeps between frames instead of spinning; the
  // game clock does not wait for the display.
  const char* noVsync = std::getenv("ZANVIL_NO_VSYNC");
  platform::d3d9::EnablePresentPacing(!gameClock && (noVsync == nullptr || std::strcmp(noVsync, "1") != 0));
  RunStaticConstruction();
  return WinMain();
}
