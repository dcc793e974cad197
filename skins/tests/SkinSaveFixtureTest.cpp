// What a save of the default skin writes, kept as a fixture: every form of the default skin loaded onto its
// stand-in and saved back into a copy of the package gives, byte for byte, the document and the pictures in
// fixtures/saved-default-skin*; that saved package loaded and saved once more gives fixtures/saved-default-skin-again*
// (labels that size themselves measure their text again on the second load, and an image list that only the
// program's form designs is read back as drawn transparently). The packer draws the pictures alike on every
// processor, so the fixtures hold on any machine; a picture that differs is named.
//
// A change to the default skin or to what the writer writes changes the fixture on purpose: run the test with
// QUILLET_UPDATE_SKIN_FIXTURE=1 to write the fixture files afresh, and look at their difference before committing.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "skins/tests/StubForms.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UiHarness.h"
#include "ui/forms/SkinEngine.h"
#include "ui/forms/SkinWriter.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Menus.h"

namespace {

using namespace ui;
namespace fs = std::filesystem;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One line per picture of the package, by name: its size and a digest of its bytes.
std::string PictureManifest(const SkinPackage& package) {
  std::vector<std::string> names = package.EntryNames();
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    if (name == SkinPackage::kDocumentEntry) continue;
    const std::string bytes = package.ReadEntry(name);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256)
            .toHex();
    out += name + " " + std::to_string(bytes.size()) + " " + digest.toStdString() + "\n";
  }
  return out;
}

// A manifest's lines by picture name: the size and digest after the name.
std::map<std::string, std::string> ManifestByName(const std::string& manifest) {
  std::map<std::string, std::string> pictures;
  std::istringstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    pictures[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return pictures;
}

class SkinSaveFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateSkinFileManager(); }
  void TearDown() override {
    FreeSkinFileManager();
    SetSkinEnginePackagePath("");
  }
};

// Loads every skinned form from the package at `path` and saves each back into it, in the list's order.
void LoadAndSaveEveryForm(const std::string& path) {
  SetSkinEnginePackagePath(path);
  std::vector<std::unique_ptr<skintest::StubForm>> forms;
  std::vector<TQelSkinEngine*> engines;
  for (const skintest::SkinnedForm& f : skintest::SkinnedForms()) {
    forms.push_back(skintest::MakeStubForm(f));
    engines.push_back(new TQelSkinEngine(forms.back().get()));
    engines.back()->LoadSkinFromFile(path);
  }
  for (TQelSkinEngine* engine : engines) engine->SaveSkinToFile(path);
}

// The text's line that holds byte `at`, and its number.
std::pair<int, std::string> LineAt(const std::string& text, size_t at) {
  const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
  const size_t end = text.find('\n', from);
  return {static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(from), '\n')) + 1,
          text.substr(from, end == std::string::npos ? std::string::npos : end - from)};
}

// The document compared whole; the first line that differs shows where the writer changed.
void ExpectSameText(const std::string& actual, const std::string& fixture) {
  const std::string expected = FileText(fixture);
  ASSERT_FALSE(expected.empty()) << "missing fixture " << fixture;
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return;
  const size_t at = static_cast<size_t>(a - actual.begin());
  const auto [line, saved] = LineAt(actual, at);
  ADD_FAILURE() << "differs from " << fixture << " first at line " << line << ":\n  saved:   " << saved
                << "\n  fixture: " << LineAt(expected, at).second;
}

// The pictures compared by name: every picture whose size or bytes differ from its fixture line, or that only one
// side has, is named with both lines.
void ExpectSamePictures(const std::string& actual, const std::string& fixture) {
  const std::string expected = FileText(fixture);
  ASSERT_FALSE(expected.empty()) << "missing fixture " << fixture;
  const std::map<std::string, std::string> saved = ManifestByName(actual), wanted = ManifestByName(expected);
  std::set<std::string> names;
  for (const auto& [name, line] : saved) names.insert(name);
  for (const auto& [name, line] : wanted) names.insert(name);
  std::string differ;
  int count = 0;
  for (const std::string& name : names) {
    const auto s = saved.find(name), w = wanted.find(name);
    if (s != saved.end() && w != wanted.end() && s->second == w->second) continue;
    ++count;
    differ += "  " + name + ": saved " + (s == saved.end() ? "nothing" : s->second) + ", fixture " +
              (w == wanted.end() ? "nothing" : w->second) + "\n";
  }
  if (count > 0) ADD_FAILURE() << count << " of " << names.size() << " pictures differ from " << fixture << ":\n" << differ;
}

// Saves the package's forms into it and compares (or, with QUILLET_UPDATE_SKIN_FIXTURE=1, writes) the fixtures
// named `stem`.
void SaveAndCompare(const std::string& path, const std::string& stem) {
  LoadAndSaveEveryForm(path);
  const SkinPackage saved(path);
  const std::string document = saved.ReadEntry(SkinPackage::kDocumentEntry);
  const std::string pictures = PictureManifest(saved);
  const std::string fixture = std::string(QUILLET_SKIN_FIXTURES) + "/" + stem;
  if (const char* update = std::getenv("QUILLET_UPDATE_SKIN_FIXTURE"); update && *update == '1') {
    WriteText(fixture + ".xml", document);
    WriteText(fixture + "-pictures.txt", pictures);
    return;
  }
  ExpectSameText(document, fixture + ".xml");
  ExpectSamePictures(pictures, fixture + "-pictures.txt");
}

TEST_F(SkinSaveFixtureTest, DefaultSkinSavedAndSavedAgainGivesTheFixtureBytes) {
  const std::string once = testsupport::TestTempPath("once.skn");
  fs::copy_file(QUILLET_DEFAULT_SKIN, once, fs::copy_options::overwrite_existing);
  {
    SCOPED_TRACE("saved from the default skin");
    SaveAndCompare(once, "saved-default-skin");
  }
  // The saved package read back and saved once more.
  const std::string twice = testsupport::TestTempPath("twice.skn");
  fs::copy_file(once, twice, fs::copy_options::overwrite_existing);
  SCOPED_TRACE("saved again from the saved skin");
  SaveAndCompare(twice, "saved-default-skin-again");
}

// Every command the form's components carry, and what the engine's look-up by command finds for it: the found
// component's kind and name (a menu item by its caption).
std::vector<std::string> CommandLookups(const Form& form, const TQelSkinEngine& engine) {
  std::set<std::string> commands;
  std::vector<const Component*> stack{&form};
  while (!stack.empty()) {
    const Component* c = stack.back();
    stack.pop_back();
    const std::string command = CommandOf(*c);
    if (!command.empty()) commands.insert(command);
    for (int i = 0; i < c->ComponentCount(); ++i) stack.push_back(c->Components(i));
  }
  std::vector<std::string> found;
  for (const std::string& command : commands) {
    const Component* c = engine.FindComponentByCommandR(command);
    std::string what = command + " -> " + (c != nullptr ? SkinClassNameOf(*c) + " '" + c->Name() + "'" : "nothing");
    if (auto* item = dynamic_cast<const TMenuItem*>(c)) what += " \"" + item->Caption + "\"";
    found.push_back(what);
  }
  return found;
}

// A designer's save keeps the order the components were made in, so a look-up by command finds the same control
// after a reload as before it (not a menu item that the save moved ahead of it).
TEST_F(SkinSaveFixtureTest, CommandLookupsFindTheSameControlsAfterASaveAndReload) {
  const std::string path = testsupport::TestTempPath("lookups.skn");
  fs::copy_file(QUILLET_DEFAULT_SKIN, path, fs::copy_options::overwrite_existing);
  SetSkinEnginePackagePath(path);
  for (const skintest::SkinnedForm& f : skintest::SkinnedForms()) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> before;
    {
      const std::unique_ptr<skintest::StubForm> form = skintest::MakeStubForm(f);
      auto* engine = new TQelSkinEngine(form.get());
      engine->LoadSkinFromFile(path);
      before = CommandLookups(*form, *engine);
      engine->SaveSkinToFile(path);
    }
    const std::unique_ptr<skintest::StubForm> form = skintest::MakeStubForm(f);
    auto* engine = new TQelSkinEngine(form.get());
    engine->LoadSkinFromFile(path);
    EXPECT_EQ(CommandLookups(*form, *engine), before);
    if (std::string(f.name) == "QVO_Form_Main") {
      // The main window's call buttons, which the program finds by their commands.
      for (const auto& [command, name] : {std::pair<const char*, const char*>{"QVO_HOLD", "B_Hold"},
                                          {"QVO_MAKE_CALL", "B_Dial"},
                                          {"QVO_DISCONNECT", "B_HangUp"}}) {
        const Component* c = engine->FindComponentByCommandR(command);
        ASSERT_NE(c, nullptr) << command;
        EXPECT_EQ(c->Name(), name) << command;
      }
    }
  }
}

}  // namespace
