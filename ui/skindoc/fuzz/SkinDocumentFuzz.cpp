// libFuzzer: skin documents read into a form. The text is parsed as the skin-file manager parses it, and the
// "Skin" element of the form "MainForm" (or, failing that, the first element below the root) is read into a fresh
// form. Anything may be refused with an exception; nothing may crash, hang or leak.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "base/Exceptions.h"
#include "ui/core/Application.h"
#include "ui/core/Form.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static ui::Application app(*argc, *argv);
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
    ui::ApplySkinToForm(form, skin);
  } catch (const base::Exception&) {
  }
  return 0;
}
