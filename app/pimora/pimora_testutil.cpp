/*
 * Gives tests one process-wide application and a typed handle on a library loaded at run time. The
 * first App() call does the setup and later calls return the same object. FakeTrilmo resolves its
 * controls by name once, in its constructor, and its methods then call through the stored
 * pointers.
 */
#include "app/pimora/pimora_testutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLibrary>
#include <cstdlib>

#include "app/pimora/pimora_main.h"

namespace pimora::testing {

QApplication* App() {
  static QApplication* app = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv, so both are static and outlive this lambda.
    static int argc = 1;
    static char name[] = "pimora_test";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    InitResources();
    InstallLook(a, QStringLiteral("en_US"));
    return a;
  }();
  return app;
}

FakeTrilmo::FakeTrilmo(const char* path) {
  // Destroying a QLibrary does not unload the library, so the resolved pointers stay usable after
  // this local is gone.
  QLibrary library(QString::fromUtf8(path));
  EXPECT_TRUE(library.load()) << library.errorString().toStdString();
  auto get = [&library](const char* name, auto* slot) {
    *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(library.resolve(name));
    EXPECT_NE(*slot, nullptr) << name;
  };
  get("FakeTrilmoReset", &reset_);
  get("FakeTrilmoSetConnect", &set_connect_);
  get("FakeTrilmoSetConnected", &set_connected_);
  get("FakeTrilmoSetReport", &set_report_);
  get("FakeTrilmoSetUnterminatedReport", &set_unterminated_);
  get("FakeTrilmoSetResult", &set_result_);
  get("FakeTrilmoLog", &log_);
  get("FakeTrilmoClearLog", &clear_log_);
}

void FakeTrilmo::SetReport(const QString& report) const {
  set_report_(reinterpret_cast<const char16_t*>(report.utf16()));
}

}  // namespace pimora::testing
