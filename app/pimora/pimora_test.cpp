#include "app/pimora/pimora.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "app/pimora/pimora_testutil.h"
#include "app/pimora/qv_message_box.h"
#include "app/pimora/qv_progress_bar.h"
#include "app/pimora/trilmo_binding.h"

namespace {

using pimora::testing::App;
using pimora::testing::FakeTrilmo;

constexpr Qt::WindowFlags kFlags =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint;

const char kAgentTask[] =
    "<state><agentTask Handle=\"AT1\" RelatedItemHandle=\"IH1\" Tags=\"TASK_PATCH_DL_PROGRESS\"/></state>";
const char kContentItem[] = "<state><contentItem ID=\"patch7\" User=\"u1\" Handle=\"IH2\"/></state>";

QString Item(int state, const char* progress, const char* names = "DisplayName=\"Patch 1.2\"") {
  return QStringLiteral(
             "<state AsOf=\"77\"><contentItem %1 StateValue=\"%2\" ProgressValue=\"%3\" "
             "ProgressDisplay=\"12 MB of 30 MB\" ProgressRateDisplay=\"1.2 MB/s\"/></state>")
      .arg(QString::fromUtf8(names))
      .arg(state)
      .arg(QString::fromUtf8(progress));
}

class PimoraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    fake_.Reset();
    ASSERT_TRUE(pimora::BindTrilmo(QString::fromUtf8(FAKE_TRILMO)));
  }
  void TearDown() override { pimora::UnbindTrilmo(); }

  std::unique_ptr<Pimora> Make(const char* guid = "1234") {
    return std::make_unique<Pimora>("de_DE", "fr_FR", QString::fromUtf8(guid), nullptr, kFlags);
  }
  // Polls through the first two phases to the item itself.
  std::unique_ptr<Pimora> MakeFollowing() {
    auto p = Make();
    fake_.SetReport(kAgentTask);
    p->onStateTimer();
    fake_.SetReport(kContentItem);
    p->onStateTimer();
    EXPECT_EQ(p->phase(), 2);
    fake_.ClearLog();
    return p;
  }
  void Poll(Pimora* p, const QString& report) {
    fake_.SetReport(report);
    p->onStateTimer();
  }
  static QString Status(Pimora* p) { return p->ui().lblStatus->text(); }
  static bool Contains(const std::string& log, const char* part) {
    return log.find(part) != std::string::npos;
  }

  FakeTrilmo fake_{FAKE_TRILMO};
};

TEST(PimoraOptionsTest, FirstMatchingArgumentWinsAndIsTakenOut) {
  struct Case {
    QStringList args;
    const char* locale;
    const char* patch;
    const char* guid;
    QStringList rest;
  } cases[] = {
      {{"pimora"}, "en_US", "en_US", "0", {"pimora"}},
      {{"pimora", "/locale=de_DE", "/guid=42", "/patchLocale=fr_FR"}, "de_DE", "fr_FR", "42", {"pimora"}},
      {{"pimora", "/locale=de_DE", "/locale=it_IT"}, "de_DE", "en_US", "0", {"pimora", "/locale=it_IT"}},
      // Every occurrence of the prefix goes, not only the leading one.
      {{"pimora", "/guid=1/guid=2"}, "en_US", "en_US", "12", {"pimora"}},
      {{"pimora", "x/locale=de"}, "en_US", "en_US", "0", {"pimora", "x/locale=de"}},
  };
  for (Case& c : cases) {
    pimora::Options o = pimora::ReadOptions(&c.args);
    EXPECT_EQ(o.locale, QString::fromUtf8(c.locale));
    EXPECT_EQ(o.patch_locale, QString::fromUtf8(c.patch));
    EXPECT_EQ(o.guid, QString::fromUtf8(c.guid));
    EXPECT_EQ(c.args, c.rest);
  }
}

TEST_F(PimoraTest, ConnectsWithItsArgumentsAndReadsTheIdAsANumber) {
  struct Case {
    const char* guid;
    const char* id;
  } cases[] = {{"1234", "id=1234"},
               {"18446744073709551615", "id=18446744073709551615"},
               {"12ab", "id=0"},
               {"", "id=0"}};
  for (const Case& c : cases) {
    fake_.ClearLog();
    auto p = Make(c.guid);
    std::string log = fake_.Log();
    EXPECT_TRUE(Contains(log, "Connect3 state=3 [] de_DE fr_FR [Progress Monitor (Qt)] ")) << log;
    EXPECT_TRUE(Contains(log, c.id)) << log;
    EXPECT_TRUE(Contains(log, "[] cell=0 20 0")) << log;
    EXPECT_FALSE(p->closing());
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Pimora"));
  }
}

TEST_F(PimoraTest, UnreachableLibraryClosesAfterFifteenSecondsWithoutBlocking) {
  struct Case {
    bool result;
    int state;
    bool closes;
  } cases[] = {{true, 1, false}, {true, 2, false}, {true, 0, true}, {true, 3, true}, {false, 1, true}};
  for (const Case& c : cases) {
    fake_.SetConnect(c.result, c.state);
    auto p = Make();
    EXPECT_EQ(p->closing(), c.closes) << c.result << " " << c.state;
    if (!c.closes) continue;
    EXPECT_EQ(Status(p.get()), QStringLiteral("Could not connect to QV Core."));
    EXPECT_FALSE(p->ui().btnPause->isEnabled());
    p->show();
    p->onStateTimer();
    EXPECT_TRUE(p->closeTimer()->isActive());
    EXPECT_EQ(p->closeTimer()->interval(), pimora::kUnreachableCloseMs);
    EXPECT_FALSE(p->stateTimer()->isActive());
    EXPECT_TRUE(p->isVisible());
    p->closeTimer()->start(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(p->result(), QDialog::Accepted);
  }
}

TEST_F(PimoraTest, IncompleteLibrariesAndLostConnections) {
  {
    FakeTrilmo partial(FAKE_TRILMO_NO_IS_CONNECTED);
    partial.Reset();
    EXPECT_FALSE(pimora::BindTrilmo(QString::fromUtf8(FAKE_TRILMO_NO_IS_CONNECTED)));
    auto p = Make();
    EXPECT_TRUE(p->closing());
    EXPECT_EQ(partial.Log(), "");  // Connect3 was forgotten
  }
  {
    FakeTrilmo no_clear(FAKE_TRILMO_NO_CLEAR_CACHE);
    no_clear.Reset();
    EXPECT_TRUE(pimora::BindTrilmo(QString::fromUtf8(FAKE_TRILMO_NO_CLEAR_CACHE)));
    auto p = Make();
    EXPECT_FALSE(p->closing());
    p->cancelDownload();  // nothing to clear the cache with
    EXPECT_EQ(p->result(), QDialog::Accepted);
  }
  EXPECT_FALSE(pimora::BindTrilmo(QStringLiteral("Trilmo.dll")));  // relative paths are refused
  EXPECT_FALSE(pimora::BindTrilmo(QStringLiteral("/nonexistent/Trilmo.dll")));

  ASSERT_TRUE(pimora::BindTrilmo(QString::fromUtf8(FAKE_TRILMO)));
  auto p = Make();
  fake_.SetConnected(false);
  p->onStateTimer();
  EXPECT_TRUE(p->closing());
  EXPECT_FALSE(Contains(fake_.Log(), "StateGet"));
}

TEST_F(PimoraTest, PhasesFindTheTaskThenTheItemThenFollowIt) {
  auto p = Make();
  fake_.SetReport("<state/>");
  p->onStateTimer();
  EXPECT_EQ(p->phase(), 0);
  EXPECT_EQ(Status(p.get()), QStringLiteral("Warning: Could not display patch download progress."));
  EXPECT_FALSE(p->ui().btnPause->isEnabled());

  Poll(p.get(), kAgentTask);
  EXPECT_EQ(p->phase(), 1);
  EXPECT_TRUE(p->ui().btnPause->isEnabled());

  // No item yet: back to looking for the task; the task is removed at each pass.
  Poll(p.get(), "<state/>");
  EXPECT_EQ(p->phase(), 0);
  Poll(p.get(), kAgentTask);
  Poll(p.get(), kContentItem);
  EXPECT_EQ(p->phase(), 2);
  Poll(p.get(), Item(4, "0.5"));
  Poll(p.get(), Item(4, "0.5"));
  EXPECT_EQ(fake_.Log(),
            "Connect3 state=3 [] de_DE fr_FR [Progress Monitor (Qt)] id=1234 [] cell=0 20 0\n"
            "StateGet TASK_PATCH_DL_PROGRESS, ERROR 0 size=65536\n"
            "StateGet TASK_PATCH_DL_PROGRESS, ERROR 0 size=65536\n"
            "StateGet IH1 0 size=65536\n"
            "AgentTaskRemove AT1\n"
            "StateGet TASK_PATCH_DL_PROGRESS, ERROR 0 size=65536\n"
            "StateGet IH1 0 size=65536\n"
            "AgentTaskRemove AT1\n"
            "StateGet IH2, ERROR 0 size=65536\n"
            "StateGet IH2, ERROR 77 size=65536\n");
}

TEST_F(PimoraTest, StateTable) {
  struct Case {
    int state;
    const char* progress;
    const char* status;
    bool pause_enabled;
    bool pause_state;  // the button offers pause
    int bar;
    const char* bar_text;
    const char* call;  // a step started, or ""
  } cases[] = {
      {4, "0.42", "Downloading Patch 1.2", true, true, 42, "42% (12 MB of 30 MB @1.2 MB/s)", ""},
      {5, "0.42", "Downloading Patch 1.2 (Paused)", true, false, 42, "42% (12 MB of 30 MB @1.2 MB/s)", ""},
      {6, "0.999", "Downloading Patch 1.2", true, true, 99, "99% (12 MB of 30 MB @1.2 MB/s)",
       "ItemDownloadStart u1 patch7"},
      {8, "0.3", "Unlocking Patch 1.2", false, true, 30, "30%", ""},
      {10, "0.3", "Unlocking Patch 1.2", false, true, 30, "30%", "ItemDecryptStart u1 patch7"},
      {11, "0.3", "Unlocking Patch 1.2", false, true, 30, "30%", ""},
      {12, "0.6", "Unpacking Patch 1.2", false, true, 60, "60%", "ItemUnpackStart u1 patch7"},
      {13, "0.6", "Unpacking Patch 1.2", false, true, 60, "60%", ""},
      // Values outside the table change nothing; wild fractions stay on the bar's scale.
      {7, "0.9", "Downloading Patch 1.2", true, true, 10, "10% (12 MB of 30 MB @1.2 MB/s)", ""},
      {4, "1e300", "Downloading Patch 1.2", true, true, 100, "100% (12 MB of 30 MB @1.2 MB/s)", ""},
      {4, "nan", "Downloading Patch 1.2", true, true, 0, "0% (12 MB of 30 MB @1.2 MB/s)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto p = MakeFollowing();
    Poll(p.get(), Item(4, "0.1"));
    fake_.ClearLog();
    Poll(p.get(), Item(c.state, c.progress));
    EXPECT_EQ(Status(p.get()), QString::fromUtf8(c.status));
    EXPECT_EQ(p->ui().btnPause->isEnabled(), c.pause_enabled);
    EXPECT_EQ(p->ui().btnPause->property("pauseState").toBool(), c.pause_state);
    EXPECT_EQ(p->ui().progressBar->value(), c.bar);
    EXPECT_EQ(p->ui().progressBar->text(), QString::fromUtf8(c.bar_text));
    std::string expected = "StateGet IH2, ERROR 77 size=65536\n";
    if (*c.call) expected += std::string(c.call) + "\n";
    EXPECT_EQ(fake_.Log(), expected);
  }
}

TEST_F(PimoraTest, NameFallsBackAndDownloadStartsAtEveryReportOfSix) {
  struct Case {
    const char* names;
    const char* status;
  } cases[] = {
      {"DisplayName=\"\" Description=\"The patch\" ID=\"patch7\"", "Downloading The patch"},
      {"ID=\"patch7\"", "Downloading patch7"},
  };
  for (const Case& c : cases) {
    auto p = MakeFollowing();
    Poll(p.get(), Item(6, "0", c.names));
    Poll(p.get(), Item(6, "0", c.names));
    EXPECT_EQ(Status(p.get()), QString::fromUtf8(c.status));
    std::string log = fake_.Log();
    std::size_t first = log.find("ItemDownloadStart");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("ItemDownloadStart", first + 1), std::string::npos);
  }
}

TEST_F(PimoraTest, InstallingClosesAfterTwoSecondsWithoutBlocking) {
  auto p = MakeFollowing();
  p->show();
  Poll(p.get(), Item(17, "0.5"));
  EXPECT_EQ(Status(p.get()), QStringLiteral("Installing Patch 1.2"));
  EXPECT_EQ(p->ui().progressBar->text(), QStringLiteral("100%"));
  EXPECT_TRUE(p->closeTimer()->isActive());
  EXPECT_EQ(p->closeTimer()->interval(), pimora::kInstalledCloseMs);
  EXPECT_FALSE(p->stateTimer()->isActive());
  EXPECT_TRUE(p->isVisible());
  p->closeTimer()->start(0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(p->isVisible());
}

TEST_F(PimoraTest, ErrorsReachTheMessageBoxAndItsAnswersTheLibrary) {
  auto p = MakeFollowing();
  QVMessageBox* box = p->messageBox();
  Poll(
      p.get(),
      "<state><error Handle=\"E1\" RelatedItemHandle=\"IH2\" Msg=\"Disk full\" Option1=\"Retry\" "
      "Option2=\"Cancel\"/><error Handle=\"E2\" RelatedItemHandle=\"OTHER\" Msg=\"Not ours\" Option1=\"OK\"/>"
      "<error Handle=\"E3\" RelatedItemHandle=\"CORE\" Msg=\"Core trouble\" Option1=\"OK\"/></state>");
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->shownHandle(), QStringLiteral("E1"));
  EXPECT_EQ(box->queuedCount(), 1);  // E3; E2 names another item
  box->option1()->click();
  EXPECT_TRUE(Contains(fake_.Log(), "ErrorClose E1 [Retry]"));
  EXPECT_EQ(box->shownHandle(), QStringLiteral("E3"));

  // Handled elsewhere: the shown message goes, reported with no option.
  Poll(p.get(), "<state><error Handle=\"E3\" State=\"Handled\" RelatedItemHandle=\"CORE\"/></state>");
  EXPECT_FALSE(box->isVisible());
  EXPECT_TRUE(Contains(fake_.Log(), "ErrorClose E3 []"));
  EXPECT_FALSE(Contains(fake_.Log(), "E2"));
}

TEST_F(PimoraTest, PauseTogglesTheLookAndAsksTheLibraryOnlyWhenConnected) {
  auto p = MakeFollowing();
  Poll(p.get(), Item(4, "0.5"));
  fake_.ClearLog();
  p->ui().btnPause->click();
  EXPECT_EQ(fake_.Log(), "ItemDownloadTogglePauseState u1 patch7\n");
  EXPECT_TRUE(p->paused());
  EXPECT_FALSE(p->ui().btnPause->property("pauseState").toBool());

  fake_.SetConnected(false);
  fake_.ClearLog();
  p->ui().btnPause->click();
  EXPECT_EQ(fake_.Log(), "");
  EXPECT_FALSE(p->paused());
  EXPECT_TRUE(p->ui().btnPause->property("pauseState").toBool());
}

TEST_F(PimoraTest, CancelAsksFirstAndPollingGoesOnMeanwhile) {
  auto p = MakeFollowing();
  p->show();
  Poll(p.get(), Item(4, "0.5"));
  p->ui().btnCancel->click();
  EXPECT_EQ(Status(p.get()), QStringLiteral("Are you sure you want to cancel the download?"));
  EXPECT_TRUE(p->ui().frmAnswers->isVisible());
  EXPECT_FALSE(p->ui().frmProgress->isVisible());
  Poll(p.get(), Item(4, "0.6"));
  EXPECT_EQ(Status(p.get()), QStringLiteral("Are you sure you want to cancel the download?"));
  EXPECT_EQ(p->ui().progressBar->value(), 60);

  p->ui().btnNo->click();
  EXPECT_EQ(Status(p.get()), QStringLiteral("Downloading Patch 1.2"));
  EXPECT_TRUE(p->ui().frmProgress->isVisible());

  p->ui().btnCancel->click();
  fake_.ClearLog();
  p->ui().btnYes->click();
  EXPECT_EQ(fake_.Log(), "ItemClearCache u1 patch7\n");
  EXPECT_FALSE(p->isVisible());
  EXPECT_FALSE(p->stateTimer()->isActive());
}

TEST_F(PimoraTest, UnterminatedReportIsReadWithinItsBuffer) {
  auto p = MakeFollowing();
  fake_.SetUnterminatedReport(true);
  Poll(p.get(), "<state AsOf=\"9\"><contentItem DisplayName=\"P\" StateValue=\"4\" ProgressValue=\"0.5\"/>");
  // Whatever the library left in the buffer, the next poll runs.
  fake_.SetUnterminatedReport(false);
  Poll(p.get(), Item(4, "0.25"));
  EXPECT_EQ(p->ui().progressBar->value(), 25);
}

TEST_F(PimoraTest, WindowScreenshot) {
  auto p = MakeFollowing();
  Poll(p.get(), Item(4, "0.42"));
  p->show();
  QCoreApplication::processEvents();
  QDir().mkpath(QStringLiteral(PIMORA_ARTIFACT_DIR));
  QImage image = p->grab().toImage();
  EXPECT_EQ(image.size(), QSize(530, 150));
  const QString path = QStringLiteral(PIMORA_ARTIFACT_DIR "/pimora_window.png");
  ASSERT_TRUE(image.save(path));
  EXPECT_FALSE(QImage(path).isNull());

  Poll(p.get(),
       "<state><error Handle=\"E1\" RelatedItemHandle=\"CORE\" Msg=\"The download server did not "
       "answer.\" Option1=\"Retry\" Option2=\"Cancel\"/></state>");
  QCoreApplication::processEvents();
  ASSERT_TRUE(p->messageBox()->grab().save(QStringLiteral(PIMORA_ARTIFACT_DIR "/pimora_message_box.png")));
}

}  // namespace
