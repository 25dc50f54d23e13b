// Shared by Pimora's tests: one offscreen application with the program's
// resources, English texts and style sheet, and the controls of the scripted
// client library.
#ifndef ZANVIL_APP_PIMORA_PIMORA_TESTUTIL_H_
#define ZANVIL_APP_PIMORA_PIMORA_TESTUTIL_H_

#include <QString>
#include <cstdint>
#include <string>

class QApplication;

namespace pimora::testing {

QApplication* App();

// Controls of the stand-in library at the path (each file has its own state).
class FakeTrilmo {
 public:
  explicit FakeTrilmo(const char* path);
  void Reset() const { reset_(); }
  void SetConnect(bool result, std::int32_t state) const { set_connect_(result, state); }
  void SetConnected(bool connected) const { set_connected_(connected); }
  void SetReport(const QString& report) const;
  void SetUnterminatedReport(bool on) const { set_unterminated_(on); }
  void SetResult(const char* name, bool result, std::int32_t out) const { set_result_(name, result, out); }
  std::string Log() const { return log_(); }
  void ClearLog() const { clear_log_(); }

 private:
  void (*reset_)() = nullptr;
  void (*set_connect_)(bool, std::int32_t) = nullptr;
  void (*set_connected_)(bool) = nullptr;
  void (*set_report_)(const char16_t*) = nullptr;
  void (*set_unterminated_)(bool) = nullptr;
  void (*set_result_)(const char*, bool, std::int32_t) = nullptr;
  const char* (*log_)() = nullptr;
  void (*clear_log_)() = nullptr;
};

}  // namespace pimora::testing

#endif  // ZANVIL_APP_PIMORA_PIMORA_TESTUTIL_H_
