// skinpack: makes a skin package from a skin document and its picture recipe.
//
//   skinpack <Brisko_Skin.xml> <pictures.txt> <out.skn>
//
// Exit code 0 when the package was written, 1 with the reasons on standard error otherwise.
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tools/skinpack/Packer.h"

namespace {
QtMessageHandler qtDefaultHandler = nullptr;

// The packer draws offscreen and keeps nothing at run time: Qt's notice that the session has no runtime folder
// (as in a build without a desktop session) is no news to the one who builds.
void QuietAboutTheRuntimeFolder(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  if (qtDefaultHandler) qtDefaultHandler(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: skinpack <Brisko_Skin.xml> <pictures.txt> <out.skn>\n");
    return 2;
  }
  // Pictures are drawn without a display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qtDefaultHandler = qInstallMessageHandler(QuietAboutTheRuntimeFolder);
  QGuiApplication app(argc, argv);
  try {
    skinpack::MakePackage(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skinpack: %s\n", e.what());
    return 1;
  }
  return 0;
}
