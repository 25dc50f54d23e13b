// A one-shot callback of the online code: a plain function with a context
// word. Take() empties the slot before the call, so a callback may store a
// new callback into the slot it came from. Main thread only.
#ifndef ZANVIL_ONLINE_MODULE_ONLINE_DELEGATE_H_
#define ZANVIL_ONLINE_MODULE_ONLINE_DELEGATE_H_

template <class... Args>
struct Delegate {
  using Function = void (*)(void* context, Args...);
  Function fn = nullptr;
  void* context = nullptr;

  bool IsSet() const { return fn != nullptr; }
  Delegate Take() {
    Delegate taken = *this;
    fn = nullptr;
    context = nullptr;
    return taken;
  }
  void operator()(Args... args) const {
    if (fn) fn(context, args...);
  }
};

#endif  // ZANVIL_ONLINE_MODULE_ONLINE_DELEGATE_H_
