/*
 * Keeps a short list of front-end jobs going: each is started when added, polled by Update, given
 * frames by RenderFrame, then ended and destroyed once done. List nodes come from a fixed pool and
 * are recycled through a free list, while tasks built by Create live in a private heap that exists
 * between Start and Stop. Destroying a task runs its completion delegate, which may call back into
 * the handler, so a node is unlinked before its task goes.
 */
#include "frontend/tasks/task_handler.h"

#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"
#include "framework/time/time_manager.h"
#include "services/core/print.h"

namespace Presentation {

TaskHandler* TaskHandler::sInstance = nullptr;

// The derived part is already destroyed when the delegate runs, so a delegate handed the task
// pointer can use no more than the base.
Task::~Task() { completion(); }

void Task::OnFrame(RFW::FrameData*, const int32_t*) {}

TaskHandler::TaskHandler() { sInstance = this; }

TaskHandler::~TaskHandler() {
  // Stop runs while sInstance is still set, so completion delegates called from it can still reach
  // the handler through Create.
  Stop();
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult TaskHandler::Init(void*) { return ModuleResult::Done; }

ModuleResult TaskHandler::Start() {
  SetUpdatePass(1);
  // A second Start keeps the heap and the tasks listed in it.
  if (heap_ != nullptr) return ModuleResult::Done;
  void* memory =
      MemoryHandler::Alloc(sizeof(LocalAllocator), "Presentation::TaskHandler::Tasks", __FILE__, __LINE__);
  if (memory == nullptr) return ModuleResult::Done;
  heap_ = new (memory) LocalAllocator();
  if (!heap_->CreateFromParent("TaskHandlerHeap", kHeapBytes, MemoryHandler::GetDefaultTaggedAllocator())) {
    heap_->~LocalAllocator();
    MemoryHandler::Free(memory);
    heap_ = nullptr;
    Plim::PrintChannel(Plim::kPrintChAlert, "Presentation::TaskHandler: no memory for its task heap\n");
  }
  head_ = tail_ = free_ = nullptr;
  untouched_ = 0;
  count_ = 0;
  return ModuleResult::Done;
}

ModuleResult TaskHandler::Stop() {
  // Tasks still listed go first: their memory is the heap's.
  while (head_ != nullptr) {
    Node* node = head_;
    Task* task = node->task;
    // Unlinking first leaves the list whole for End and the completion; a task added by either is
    // taken by a later turn of this loop.
    Unlink(node);
    task->End();
    DestroyTask(task);
  }
  if (heap_ != nullptr) {
    heap_->Destroy();
    heap_->~LocalAllocator();
    MemoryHandler::Free(heap_);
    heap_ = nullptr;
  }
  return ModuleResult::Done;
}

ModuleResult TaskHandler::Update(const int32_t*) {
  UpdateTasks();
  return ModuleResult::Done;
}

ModuleResult TaskHandler::RenderFrame(RFW::FrameData* frameData, const int32_t* time) {
  FrameTasks(frameData, time);
  return ModuleResult::Done;
}

void* TaskHandler::HeapAlloc(std::size_t bytes, const char* name) {
  if (heap_ == nullptr) return nullptr;
  return heap_->Alloc(bytes, name != nullptr ? name : "Presentation:TaskHandler::Task", 0);
}

void TaskHandler::DestroyTask(Task* task) {
  // Read before the destructor runs, since the field dies with the task. Zero means the memory
  // came from operator new, not from the heap.
  const std::size_t bytes = task->heap_bytes_;
  task->~Task();
  if (bytes != 0 && heap_ != nullptr) {
    heap_->Free(task, bytes);
  } else if (bytes == 0) {
    ::operator delete(task);
  }
}

TaskHandler::Node* TaskHandler::TakeNode() {
  Node* node = nullptr;
  if (free_ != nullptr) {
    node = free_;
    free_ = free_->next;
  } else if (untouched_ < kMaxTasks) {
    node = &pool_[untouched_++];
  }
  return node;
}

void TaskHandler::Unlink(Node* node) {
  (node->previous != nullptr ? node->previous->next : head_) = node->next;
  (node->next != nullptr ? node->next->previous : tail_) = node->previous;
  node->task = nullptr;
  node->previous = nullptr;
  node->next = free_;
  free_ = node;
  --count_;
}

Task* TaskHandler::AddTask(Task* task) {
  if (task == nullptr) return nullptr;
  // The node is taken before Start, so a full list refuses the task without ever starting it.
  Node* node = TakeNode();
  if (node == nullptr) {
    // The list never grows; a task beyond it would be lost silently.
    Plim::PrintChannel(Plim::kPrintChAlert, "Presentation::TaskHandler: %d tasks listed, one more refused\n",
                       kMaxTasks);
    DestroyTask(task);
    return nullptr;
  }
  // A failed Start still lists the task, so the next walk gives it its End and its completion.
  if (!task->Start()) task->finished = true;
  node->task = task;
  node->next = nullptr;
  node->previous = tail_;
  (tail_ != nullptr ? tail_->next : head_) = node;
  tail_ = node;
  ++count_;
  return task;
}

bool TaskHandler::RemoveTask(Task* task) {
  if (task == nullptr || updating_) return false;
  for (Node* node = head_; node != nullptr; node = node->next) {
    if (node->task != task) continue;
    task->End();
    task->finished = false;
    Unlink(node);
    DestroyTask(task);
    return true;
  }
  return false;
}

void TaskHandler::UpdateTasks() {
  updating_ = true;
  Node* node = head_;
  while (node != nullptr) {
    Task* task = node->task;
    // The flag is tested first, so a task marked finished gets no further Update.
    if (task->finished || task->Update()) {
      task->End();
      task->finished = false;
      // The completion delegate may add a task; it is appended behind the
      // node before this one, so the walk still reaches it.
      Node* previous = node->previous;
      Unlink(node);
      DestroyTask(task);
      node = previous != nullptr ? previous->next : head_;
    } else {
      node = node->next;
    }
  }
  updating_ = false;
}

void TaskHandler::FrameTasks(RFW::FrameData* frameData, const int32_t* frameTime) {
  for (Node* node = head_; node != nullptr; node = node->next) node->task->OnFrame(frameData, frameTime);
}

bool DialogTimerTask::Start() {
  last_tick_ = TimeManager::GetTimeMs();
  return true;
}

bool DialogTimerTask::Update() {
  const int32_t now = TimeManager::GetTimeMs();
  // Strictly more than the period: started at 1000 with a period of 1000, it stays quiet at 2000
  // and fires at 2001. Counting restarts from the moment of the call, so lateness is not made up
  // for.
  if (now - last_tick_ > period_) {
    if (callback_ != nullptr) callback_(context_, dialog_);
    last_tick_ = now;
  }
  return false;
}

}  // namespace Presentation
