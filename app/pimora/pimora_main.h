// Pimora's start: binds the client library beside the program, reads the
// options, installs the string tables and the style sheet, and runs the
// monitor dialog until it closes.
#ifndef ZANVIL_APP_PIMORA_PIMORA_MAIN_H_
#define ZANVIL_APP_PIMORA_PIMORA_MAIN_H_

#include <QString>

class QApplication;
class QVTranslator;

namespace pimora {

// Makes the program's resources (string tables, style sheet, images)
// reachable under ":/Resources/".
void InitResources();
// Installs the translator for the locale and the application style sheet.
QVTranslator* InstallLook(QApplication* app, const QString& locale);

int PimoraMain(int argc, char** argv);

}  // namespace pimora

#endif  // ZANVIL_APP_PIMORA_PIMORA_MAIN_H_
