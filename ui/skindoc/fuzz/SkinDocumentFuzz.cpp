// libFuzzer: skin documents read into a form. The text is parsed as the skin-file manager parses it, and the
// "Skin" element of the form "MainForm" (or, failing that, the first element below the root) is read into a fresh
// form, with pictures taken from a small package written once at start ("sheet.bmp" 8 x 4, "strip.bmp" 14 x 4).
// Anything may be refused with an exception; nothing may crash, hang or leak.
#include <stdlib.h>
#include <unistd.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "base/Exceptions.h"
#include "ui/core/Application.h"
#include "ui/core/Form.h"
#include "ui/graphics/Bitmap.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"

namespace {

std::unique_ptr<ui::SkinPackage> package;

ui::Bitmap Filled(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(qRgb(200, 100, 50));
  return ui::Bitmap(image, ui::TPixelFormat::pf24bit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static ui::Application app(*argc, *argv);
  // The first text laid out loads the font configuration, which takes seconds on a busy machine: done here, before
  // the per-input timeout runs, and not in the first input.
  if (QFontMetrics(QFont()).height() <= 0) abort();
  char folder[] = "/tmp/quillet-skin-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  const std::string path = std::string(folder) + "/skin.zip";
  {
    ui::SkinPackageWriter writer(path);
    writer.AddEntry("sheet.bmp", Filled(8, 4).SaveToBmp());
    writer.AddEntry("strip.bmp", Filled(14, 4).SaveToBmp());
    writer.Finish();
  }
  package = std::make_unique<ui::SkinPackage>(path);
  // The package is open; its file is no longer needed.
  unlink(path.c_str());
  rmdir(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::unique_ptr<pugi::xml_document> doc = ui::ParseSkinDocument(text);
    pugi::xml_node skin = ui::FindFormSkin(*doc, "MainForm");
    if (!skin) skin = ui::SkinRoot(*doc).first_child().first_child();
    if (!skin) return 0;
    ui::Form form(nullptr);
    ui::ApplySkinToForm(form, skin, package.get());
  } catch (const base::Exception&) {
  }
  return 0;
}
