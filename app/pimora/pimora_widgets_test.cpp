/*
 * Checks the translator, progress bar, message box and title bar through their public interfaces.
 * Translator cases write small UTF-16 tables to a temporary directory and read the shipped ones
 * from the resources. Message box cases drive the queue by clicks and calls, and a signal spy
 * records each answer. The widgets and the resource tables need App() to have run, so each fixture
 * or test calls it first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/pimora/pimora_testutil.h"
#include "app/pimora/qv_message_box.h"
#include "app/pimora/qv_progress_bar.h"
#include "app/pimora/qv_title_bar.h"
#include "app/pimora/qv_translator.h"

namespace {

using pimora::testing::App;

// Puts the FF FE byte order mark before the text's 16-bit units, which are copied in host order
// and so come out little-endian on a little-endian host. The terminating zero is left out.
QByteArray Utf16Le(const QString& text) {
  QByteArray bytes("\xFF\xFE", 2);
  bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  return bytes;
}

// The two-argument arg() fills both places in one pass, so a percent sequence inside the entries
// is not expanded again.
QString Table(const QString& locale, const QString& entries) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<locStrings locale=\"%1\">%2</locStrings>\n")
      .arg(locale, entries);
}

// Gives each test its own directory, which QTemporaryDir removes afterwards. Files are named
// T_<locale>.xml, matching the prefix and suffix that the tests pass to load().
class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(dir_.isValid());
  }
  void Write(const QString& locale, const QByteArray& bytes) {
    QFile f(dir_.filePath(QStringLiteral("T_%1.xml").arg(locale)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The context can be any text, since QVTranslator looks up by key alone.
  QString Translate(const QVTranslator& t, const char* key) { return t.translate("Pimora", key); }
  QTemporaryDir dir_;
};

// Covers each step of the lookup: the locale's own text, the English text, then an empty result.
// The English table holds three keys, so "unknown" is found nowhere.
TEST_F(TranslatorTest, LocaleTableThenEnglishThenTheKeyItself) {
  Write(QStringLiteral("en_US"),
        Utf16Le(
            Table(QStringLiteral("en_US"),
                  QStringLiteral("<locString Key=\"yes\">Yes</locString><locString Key=\"no\">No</locString>"
                                 "<locString Key=\"cancel\">Cancel</locString>"))));
  // "yes" occurs twice to show that the later entry replaces the earlier one, and "no" is present
  // but empty to show that an empty text falls through to English.
  Write(QStringLiteral("de_DE"),
        Utf16Le(Table(QStringLiteral("de_DE"),
                      QStringLiteral("<locString Key=\"yes\">Ja</locString><locString Key=\"no\"></locString>"
                                     "<locString Key=\"yes\">Jawohl</locString>"))));
  // A table whose own locale attribute disagrees with its file name is not used.
  Write(QStringLiteral("fr_FR"),
        Utf16Le(Table(QStringLiteral("de_DE"), QStringLiteral("<locString Key=\"yes\">Oui</locString>"))));
  // A broken table keeps what was read before the fault.
  Write(
      QStringLiteral("it_IT"),
      Utf16Le(Table(QStringLiteral("it_IT"), QStringLiteral("<locString Key=\"yes\">Sì</locString><locString "
                                                            "Key=\"no\">No<b></locString>"))));

  // For fr_FR the reader stops at the mismatched locale attribute, so "yes" comes from English.
  // For it_IT the <b> inside "no" makes readElementText() fail before the insert, so "yes" is kept
  // and "no" comes from English.
  struct Case {
    const char* locale;
    const char* key;
    const char* text;
  } cases[] = {
      {"de_DE", "yes", "Jawohl"},     // the later entry wins
      {"de_DE", "no", "No"},          // empty in the locale's table
      {"de_DE", "cancel", "Cancel"},  // missing in the locale's table
      {"de_DE", "unknown", ""},      {"fr_FR", "yes", "Yes"}, {"xx_XX", "yes", "Yes"},  // no table at all
      {"it_IT", "yes", "Sì"},        {"it_IT", "no", "No"},
  };
  // A new translator per case keeps entries of one locale from reaching the next.
  for (const Case& c : cases) {
    QVTranslator t;
    t.load(dir_.filePath(QStringLiteral("T_")), QString::fromUtf8(c.locale), QStringLiteral(".xml"));
    EXPECT_EQ(Translate(t, c.key), QString::fromUtf8(c.text)) << c.locale << " " << c.key;
  }
}

// Goes through the translator that App() has set up rather than a local one. For an unknown key
// the translator returns a null string, and QCoreApplication then hands back the source text.
TEST_F(TranslatorTest, InstalledTranslatorShowsKeysItCannotTranslate) {
  EXPECT_EQ(QCoreApplication::translate("Pimora", "status_paused"), QStringLiteral("Paused"));
  EXPECT_EQ(QCoreApplication::translate("Pimora", "no_such_key"), QStringLiteral("no_such_key"));
}

// Calls ReadTable() directly, without the English fallback, so a missing or empty entry in a
// locale shows up instead of being covered by the English text.
TEST_F(TranslatorTest, EveryShippedTableHoldsTheSixteenKeysAndKeepsItsPlaceholders) {
  const QStringList locales = {"cs_CZ", "da_DK", "de_DE", "el_GR", "en_GB", "en_US", "es_ES", "es_MX",
                               "fi_FI", "fr_FR", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nl_NL", "no_NO",
                               "pl_PL", "pt_BR", "pt_PT", "ru_RU", "sv_SE", "th_TH", "zh_CN", "zh_TW"};
  const char* keys[] = {"cancel",
                        "cancel_download_confirm",
                        "could_not_connect_to_core",
                        "could_not_monitor_item",
                        "no",
                        "prefix_error",
                        "prefix_warning",
                        "status_connecting",
                        "status_paused",
                        "status_unpacking",
                        "yes",
                        "state_pause",
                        "state_resume",
                        "status_decrypting",
                        "status_downloading",
                        "status_installing"};
  for (const QString& locale : locales) {
    QFile file(QStringLiteral(":/Resources/lang/ProgressStrings_") + locale + QStringLiteral(".xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << locale.toStdString();
    // peek() leaves the read position at the start, so the XML reader still sees the byte order
    // mark and can pick the encoding from it.
    QByteArray head = file.peek(2);
    EXPECT_EQ(head, QByteArray("\xFF\xFE", 2)) << locale.toStdString();
    QHash<QString, QString> table;
    QVTranslator::ReadTable(&file, locale, &table);
    // Together with the non-empty check on each of the 16 keys below, this size means that a table
    // holds no other key. A wrong locale attribute would give 0, and a fault partway would give
    // fewer than 16.
    EXPECT_EQ(table.size(), 16) << locale.toStdString();
    for (const char* key : keys) {
      QString text = table.value(QString::fromUtf8(key));
      EXPECT_FALSE(text.isEmpty()) << locale.toStdString() << " " << key;
      // This leaves four keys that must carry "%s": status_unpacking, status_decrypting,
      // status_downloading and status_installing.
      bool placeholder = QByteArray(key).startsWith("status_") && QByteArray(key) != "status_connecting" &&
                         QByteArray(key) != "status_paused";
      if (placeholder) {
        EXPECT_TRUE(text.contains(QStringLiteral("%s"))) << locale.toStdString() << " " << key;
      }
    }
    EXPECT_TRUE(table.value(QStringLiteral("could_not_connect_to_core")).contains(QStringLiteral("QV Core")));
  }
}

// The base class turns 42 in its default range of 0 to 100 into "42%". In the last row the display
// text is empty but the rate is not, so the bracket opens and the rate's leading space stays: "42%
// ( @1.2 MB/s)".
TEST(ProgressBarTest, ExtraTexts) {
  App();
  struct Case {
    const char* display;
    const char* rate;
    const char* text;
  } cases[] = {
      {"", "", "42%"},
      {"12 MB of 30 MB", "", "42% (12 MB of 30 MB)"},
      {"12 MB of 30 MB", "1.2 MB/s", "42% (12 MB of 30 MB @1.2 MB/s)"},
      {"", "1.2 MB/s", "42% ( @1.2 MB/s)"},
  };
  QVProgressBar bar;
  bar.setValue(42);
  for (const Case& c : cases) {
    bar.setDisplayText(QString::fromUtf8(c.display));
    bar.setRateText(QString::fromUtf8(c.rate));
    EXPECT_EQ(bar.text(), QString::fromUtf8(c.text));
  }
}

// Members are built in declaration order: application, parent, box, spy. Destruction runs
// backwards, so the box goes before the parent that would otherwise delete it as a child.
class MessageBoxTest : public ::testing::Test {
 protected:
  // The widgets below need the application before they are made.
  struct AppFirst {
    AppFirst() { App(); }
  } app_first_;
  QWidget parent_;
  QVMessageBox box_{&parent_};
  QSignalSpy closed_{&box_, &QVMessageBox::closed};
  QString Shown() const { return box_.messageLabel()->text(); }
  QList<QVariant> Closed(int i) const { return closed_.at(i); }
};

// Walks three records through the box. "First" is shown at once and the other two wait. Answering
// it skips the empty "h2" and brings up "Second" without hiding the box, and answering that one
// empties the queue and closes the box.
TEST_F(MessageBoxTest, QueueShowsOneAtATimeAndReportsEachAnswer) {
  EXPECT_EQ(Shown(), QStringLiteral("message"));  // the key, until a message arrives
  box_.showMessage("h1", "t", "First", "Retry", "Abort");
  box_.showMessage("h2", "t", "", "A", "B");  // no text: dropped unseen
  box_.showMessage("h3", "t", "Second", "OK", "");
  EXPECT_TRUE(box_.isVisible());
  EXPECT_EQ(Shown(), QStringLiteral("First"));
  // isVisibleTo() asks about the button relative to the box, so the result does not depend on
  // whether the box itself is on screen.
  EXPECT_TRUE(box_.option2()->isVisibleTo(&box_));

  box_.option2()->click();
  ASSERT_EQ(closed_.size(), 1);
  // The option reported is the text of the clicked button as it stood for "h1", not the text that
  // the next message has put there.
  EXPECT_EQ(Closed(0), (QList<QVariant>{"h1", "Abort"}));
  EXPECT_TRUE(box_.isVisible());
  EXPECT_EQ(Shown(), QStringLiteral("Second"));
  EXPECT_FALSE(box_.option2()->isVisibleTo(&box_));  // one button only

  box_.option1()->click();
  ASSERT_EQ(closed_.size(), 2);
  EXPECT_EQ(Closed(1), (QList<QVariant>{"h3", "OK"}));
  EXPECT_FALSE(box_.isVisible());
  EXPECT_EQ(box_.shownHandle(), QString());
}

// Removing a queued message is silent, while removing the shown one counts as an answer. Both
// records named "h2" go in one call, so of the three waiting only "h3" is left.
TEST_F(MessageBoxTest, RemovingMessages) {
  box_.showMessage("h1", "", "First", "OK", "");
  box_.showMessage("h2", "", "Second", "OK", "");
  box_.showMessage("h2", "", "Second again", "OK", "");
  box_.showMessage("h3", "", "Third", "OK", "");
  box_.removeMessage("h2");  // queued: never shown, no answer
  box_.removeMessage("");    // names nothing
  EXPECT_EQ(closed_.size(), 0);
  EXPECT_EQ(box_.queuedCount(), 1);

  box_.removeMessage("h1");  // shown: answered with no option
  ASSERT_EQ(closed_.size(), 1);
  EXPECT_EQ(Closed(0), (QList<QVariant>{"h1", ""}));
  EXPECT_EQ(Shown(), QStringLiteral("Third"));

  // reject() ends in the overridden done() with result 0, the same path that removing the shown
  // message takes.
  box_.reject();  // closing the box answers with no option too
  ASSERT_EQ(closed_.size(), 2);
  EXPECT_EQ(Closed(1), (QList<QVariant>{"h3", ""}));
  EXPECT_FALSE(box_.isVisible());
}

// The value 15 sets all four flags yet gives three buttons, because kEllipticalMasks changes only
// their shape. The title must reach both the label and the top-level widget.
TEST(TitleBarTest, FlagsChooseButtonsAndTheTitleReachesTheWindow) {
  App();
  struct Case {
    int flags;
    int buttons;
  } cases[] = {{0, 0}, {QVTitleBar::kClose, 1}, {QVTitleBar::kClose | QVTitleBar::kMaxRestore, 2}, {15, 3}};
  for (const Case& c : cases) {
    QWidget window;
    // The window owns the bar and deletes it at the end of each round.
    auto* bar = new QVTitleBar(&window, c.flags);
    EXPECT_EQ(bar->findChildren<QToolButton*>().size(), c.buttons) << c.flags;
    bar->setText(QStringLiteral("Title"));
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("Title"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Title"));
  }
}

}  // namespace
