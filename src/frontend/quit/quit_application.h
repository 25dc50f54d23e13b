// The quit screen. While it shows, sQuitScreen points at it; it is null
// otherwise, and the window procedure tests it before showing the screen
// again.
//
// Until the interface movies exist the screen has nothing to show: it stands
// for a player who confirms at once, so Show posts the quit message (code 0)
// and calls the completion. The pointer stays set until Close. Main thread
// only.
#ifndef ZANVIL_FRONTEND_QUIT_QUIT_APPLICATION_H_
#define ZANVIL_FRONTEND_QUIT_QUIT_APPLICATION_H_

class FeQuitApplication {
 public:
  struct Delegate {
    void (*function)(void* context) = nullptr;  // null: nothing to call
    void* context = nullptr;
  };

  static void Show(const Delegate& completion);
  static void Close();

  static FeQuitApplication* sQuitScreen;
};

#endif  // ZANVIL_FRONTEND_QUIT_QUIT_APPLICATION_H_
