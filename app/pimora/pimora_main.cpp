#include "app/pimora/pimora_main.h"

#include <QApplication>
#include <QFile>

#include "app/pimora/pimora.h"
#include "app/pimora/qv_translator.h"
#include "app/pimora/trilmo_binding.h"

static void InitPimoraQrc() { Q_INIT_RESOURCE(pimora); }

namespace pimora {

void InitResources() { InitPimoraQrc(); }

QVTranslator* InstallLook(QApplication* app, const QString& locale) {
  auto* translator = new QVTranslator(app);
  translator->load(QStringLiteral(":/Resources/lang/ProgressStrings_"), locale, QStringLiteral(".xml"));
  app->installTranslator(translator);
  QFile sheet(QStringLiteral(":/Resources/pimora.qss"));
  if (sheet.open(QIODevice::ReadOnly)) app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
  return translator;
}

int PimoraMain(int argc, char** argv) {
  QApplication app(argc, argv);
  InitResources();
  BindTrilmo(TrilmoPathBesideProgram());
  QStringList arguments = app.arguments();
  Options options = ReadOptions(&arguments);
  InstallLook(&app, options.locale);
  Pimora dialog(
      options.locale, options.patch_locale, options.guid, nullptr,
      Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint);
  dialog.show();
  return app.exec();
}

}  // namespace pimora
