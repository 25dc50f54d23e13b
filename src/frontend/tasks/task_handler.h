// Presentation tasks: front-end work that spans frames (a dialog's timer, a
// timed message, a save wait) as small objects with Start, Update and End
// that the `Presentation::TaskHandler` module polls once per update, also
// while game time is paused. Tasks come from the handler's 12 KB heap
// "TaskHandlerHeap" and sit in a list of at most 16 nodes that never grows.
//
// A task is done when its Update answers true or when it is marked finished
// (Start answering false, or an owner ending it early); the handler then
// calls End, destroys it (which calls its completion delegate) and returns
// its memory. Tasks added during an update walk are visited in the same
// walk, in the order added.
//
// Main thread only. Bad input: a 17th task is refused (destroyed, its
// completion delegate run, null answered); a task cannot be removed while
// the walk runs (RemoveTask answers false, mark it finished instead); no
// handler or no heap makes the creation functions answer null.
#ifndef ZANVIL_FRONTEND_TASKS_TASK_HANDLER_H_
#define ZANVIL_FRONTEND_TASKS_TASK_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "framework/module/module.h"
#include "frontend/screens/fe_screen.h"

class LocalAllocator;

namespace Presentation {

class Task {
 public:
  Task() : completion{nullptr, this} {}
  // Runs the completion delegate.
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // False marks the task finished at once.
  virtual bool Start() { return true; }
  virtual void End() {}
  // True when done.
  virtual bool Update() = 0;
  virtual void OnFrame(RFW::FrameData* frameData, const int32_t* frameTime);

  bool finished = false;
  FeDelegate completion;

 private:
  friend class TaskHandler;
  std::size_t heap_bytes_ = 0;  // 0: not from the task heap
};

// The static current-instance pointer of a task kind that exists at most
// once: set while the task lives.
template <typename T>
class InstanceLink {
 public:
  explicit InstanceLink(T* self) : self_(self) { sCurrent = self; }
  virtual ~InstanceLink() {
    if (sCurrent == self_) sCurrent = nullptr;
  }
  static T* sCurrent;

 private:
  T* self_;
};
template <typename T>
T* InstanceLink<T>::sCurrent = nullptr;

class TaskHandler : public Module {
 public:
  static constexpr int32_t kMaxTasks = 16;
  static constexpr std::size_t kHeapBytes = 0x3000;

  TaskHandler();
  ~TaskHandler() override;
  static TaskHandler* sInstance;

  const char* GetName() const override { return "Presentation::TaskHandler"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;

  // Starts and lists the task; null in, null out; a full list refuses it.
  Task* AddTask(Task* task);
  bool RemoveTask(Task* task);
  void UpdateTasks();
  void FrameTasks(RFW::FrameData* frameData, const int32_t* frameTime);
  int32_t TaskCount() const { return count_; }
  bool Updating() const { return updating_; }

  // Allocates `T` from the task heap, builds it with `args` and adds it;
  // null when there is no handler, no heap room or no list room.
  template <typename T, typename... Args>
  static T* Create(const char* name, Args&&... args);

 private:
  struct Node {
    Node* next = nullptr;
    Node* previous = nullptr;
    Task* task = nullptr;
  };
  void* HeapAlloc(std::size_t bytes, const char* name);
  void DestroyTask(Task* task);
  Node* TakeNode();
  void Unlink(Node* node);

  LocalAllocator* heap_ = nullptr;
  Node pool_[kMaxTasks];
  int32_t untouched_ = 0;
  Node* free_ = nullptr;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int32_t count_ = 0;
  bool updating_ = false;
};

template <typename T, typename... Args>
T* TaskHandler::Create(const char* name, Args&&... args) {
  TaskHandler* handler = sInstance;
  if (handler == nullptr) return nullptr;
  void* memory = handler->HeapAlloc(sizeof(T), name);
  if (memory == nullptr) return nullptr;
  T* task = new (memory) T(std::forward<Args>(args)...);
  static_cast<Task*>(task)->heap_bytes_ = sizeof(T);
  return static_cast<T*>(handler->AddTask(task));
}

// The screen task of a gameplay popup: a shown flag (set at first) and the
// popup's movie; each update runs the popup's step, and it is never done,
// so it lives until its popup marks it finished.
class ScreenTask : public Task {
 public:
  explicit ScreenTask(MovieSlot* movie) : mMovie(movie) {}
  bool Update() final {
    Step();
    return false;
  }
  virtual void Step() = 0;
  bool shown = true;
  MovieSlot* mMovie;
};

// The generic creation function of the gameplay popups' screen tasks.
template <typename T, typename... Args>
T* CreateScreenTask(Args&&... args) {
  return TaskHandler::Create<T>("Presentation:TaskHandler::Task", std::forward<Args>(args)...);
}

// What a video task plays: a movie the game's video player sets up.
class VideoPlayback {
 public:
  virtual ~VideoPlayback() = default;
  // Starts the movie; false when there is nothing to play.
  virtual bool StartVideo() = 0;
  // True once the movie has stopped (played out, skipped or failed).
  virtual bool UpdateVideo() = 0;
  virtual void StopVideo() = 0;
};

// The video task: plays one movie from its Start to its end. Its End stops
// the playback, so a task removed early stops its movie too. `Detach` lets
// go of a playback that ends by other means (shut-down).
class VideoTask : public Task {
 public:
  explicit VideoTask(VideoPlayback* playback) : mPlayback(playback) {}
  bool Start() override { return mPlayback != nullptr && mPlayback->StartVideo(); }
  bool Update() override { return mPlayback == nullptr || mPlayback->UpdateVideo(); }
  void End() override {
    if (mPlayback != nullptr) mPlayback->StopVideo();
    mPlayback = nullptr;
  }
  void Detach() { mPlayback = nullptr; }

 private:
  VideoPlayback* mPlayback;
};

// The dialog timer: calls callback(context, dialog) whenever more than
// `period` milliseconds have passed since its last call; never done.
class DialogTimerTask : public Task {
 public:
  using Callback = void (*)(void* context, void* dialog);
  DialogTimerTask(Callback callback, void* context, int32_t periodMs, void* dialog)
      : callback_(callback), context_(context), period_(periodMs), dialog_(dialog) {}
  bool Start() override;
  bool Update() override;

 private:
  Callback callback_;
  void* context_;
  int32_t period_;
  int32_t last_tick_ = 0;
  void* dialog_;
};

}  // namespace Presentation

// The name the start-up code uses for the handler.
using PresentationTaskHandler = Presentation::TaskHandler;

#endif  // ZANVIL_FRONTEND_TASKS_TASK_HANDLER_H_
