// skinpack: makes a skin package from a skin document and its picture recipe.
//
//   skinpack <Brisko_Skin.xml> <pictures.txt> <out.skn>
//
// Exit code 0 when the package was written, 1 with the reasons on standard error otherwise.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tools/skinpack/Packer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: skinpack <Brisko_Skin.xml> <pictures.txt> <out.skn>\n");
    return 2;
  }
  // Pictures are drawn without a display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  try {
    skinpack::MakePackage(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skinpack: %s\n", e.what());
    return 1;
  }
  return 0;
}
