#pragma once
// The dialogs made as the program makes them, offscreen, from a private copy of the default skin (so a save at
// close writes the copy), with the settings in a test home and the log captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialogs/DialogFrame.h"
#include "app/startup/Startup.h"
#include "base/core/LogHook.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/UiHarness.h"
#include "ui/forms/SkinEngine.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"

namespace dialogtest {

inline std::mutex gLogLock;
inline std::vector<std::string> gLog;

inline int32_t CaptureLog(int32_t level, const char* module, const char* text, uint32_t) {
  std::lock_guard guard(gLogLock);
  gLog.push_back(std::to_string(level) + "\t" + module + "\t" + text);
  return -1;
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package = env.makeDir("prog/skins") + "/default.skn";
    std::filesystem::copy_file(QUILLET_DEFAULT_SKIN, package);
    ui::SetSkinEnginePackagePath(package);
    app::InitSkinEngineUnit();
    previousHook = base::LogHook.exchange(CaptureLog);
  }
  void TearDown() override {
    base::LogHook.store(previousHook);
    {
      std::lock_guard guard(gLogLock);
      gLog.clear();
    }
    app::TQVO_DialogFrame::SetModifierProbe(nullptr);
    ui::TQelSkinEngine::SetStartOpener(nullptr);
    ui::FreeSkinFileManager();
  }

  static void HoldKeys(Qt::KeyboardModifiers keys) {
    app::TQVO_DialogFrame::SetModifierProbe([keys] { return keys; });
  }
  // The skin document as the package holds it now.
  std::string Document() const { return ui::SkinPackage(package).ReadEntry(ui::SkinPackage::kDocumentEntry); }
  // The text of the "Form" element named `form` in the package's document.
  std::string FormElement(const std::string& form) const {
    const std::string doc = Document();
    const size_t from = doc.find("<Form name=\"" + form + "\"");
    if (from == std::string::npos) return {};
    return doc.substr(from, doc.find("</Form>", from) - from);
  }
  static std::vector<std::string> Logged(const std::string& part) {
    std::lock_guard guard(gLogLock);
    std::vector<std::string> out;
    for (const auto& line : gLog)
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }

  testsupport::TestEnvironment env;
  std::string package;
  base::LogHookFn previousHook = nullptr;
};

}  // namespace dialogtest
