/*
 * Maps the module phases onto calls to the audio manager. Start brings the manager up before it
 * runs the hook, RenderFrame flushes it, and Shutdown takes it down. RenderView copies a view's
 * camera into a plain record, from which MoveListener sets the listener and the camera object. The
 * hook is kept outside the object, so it can be set before a module exists.
 */
#include "media/audio/audio_module.h"

#include "media/audio/audio_manager.h"
#include "platform/soundkit/sound_kit.h"
#include "render/framework/views.h"

AudioModule* AudioModule::sInstance = nullptr;

namespace {
AudioModule::StartHook g_startHook = nullptr;
}  // namespace

void AudioModule::SetStartHook(StartHook hook) { g_startHook = hook; }

AudioModule::AudioModule() { sInstance = this; }

AudioModule::~AudioModule() {
  // A newer instance may have taken the pointer over; then it stays as it is.
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult AudioModule::Init(void*) { return ModuleResult::Done; }

ModuleResult AudioModule::Start() {
  AudioManager::Init();
  if (g_startHook != nullptr) g_startHook();
  return ModuleResult::Done;
}

ModuleResult AudioModule::Shutdown() {
  // Unregistering needs the engine still running, so it comes before Term.
  if (AudioManager::IsRunning()) platform::soundkit::UnregisterGameObj(cameraObject);
  AudioManager::ForgetRegisteredObject();
  AudioManager::Term();
  return ModuleResult::Done;
}

ModuleResult AudioModule::RenderFrame(RFW::FrameData*, const int32_t*) {
  AudioManager::Flush();
  return ModuleResult::Done;
}

ModuleResult AudioModule::RenderView(RFW::View* view, const int32_t*) {
  if (view == nullptr) return ModuleResult::Done;
  // The view record's user value is its kind: the game's own view is 0.
  AudioViewCamera camera;
  camera.viewKind = view->userValue;
  camera.position = view->camera.position;
  camera.facing = view->camera.direction;
  camera.top = view->camera.up;
  MoveListener(camera);
  return ModuleResult::Done;
}

void AudioModule::MoveListener(const AudioViewCamera& camera) {
  if (camera.viewKind != 0) return;
  AudioManager::Listener listener;
  listener.position = camera.position;
  listener.front = cVector{camera.facing.x, camera.facing.y, camera.facing.z, 0.0f};
  // Only the up vector changes sign: (0, 1, 0) reaches the listener as (0, -1, 0).
  listener.top = cVector{-camera.top.x, -camera.top.y, -camera.top.z, 0.0f};
  AudioManager::SetListener(listener);
  AudioManager::SetGameObjectPosition(camera.position, camera.facing, cameraObject);
  if (AudioManager::IsStarted()) {
    platform::soundkit::SoundPosition origin{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    platform::soundkit::SetPosition(originObject, origin, 0);
  }
}
