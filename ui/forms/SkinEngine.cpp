#include "ui/forms/SkinEngine.h"

#include <algorithm>
#include <mutex>
#include <pugixml.hpp>
#include <vector>

#include "ui/scroll/FancyScrollBar.h"
#include "ui/skin/SkinException.h"
#include "ui/skin/SkinFileManager.h"
#include "ui/skin/SkinPackage.h"
#include "ui/skindoc/SkinReader.h"
#include "ui/skindoc/SkinValues.h"
#include "ui/standard/Menus.h"

namespace ui {

namespace {

struct EngineList {
  std::mutex lock;
  std::vector<TQelSkinEngine*> engines;
};

EngineList& Engines() {
  static EngineList* list = new EngineList;  // never freed: engines may go during static destruction
  return *list;
}

std::mutex& PathLock() {
  static std::mutex m;
  return m;
}
std::string& PackagePathSetting() {
  static std::string path;
  return path;
}

// The form's "Skin" element: by its component name, then by its class name without the first letter.
pugi::xml_node FindSkinOf(const pugi::xml_document& doc, const Form& form) {
  pugi::xml_node skin;
  if (!form.Name().empty()) skin = FindFormSkin(doc, form.Name());
  if (!skin) skin = FindFormSkin(doc, SkinFormName({}, form.ClassName()));
  return skin;
}

}  // namespace

std::string SkinEnginePackagePath() {
  std::lock_guard guard(PathLock());
  if (PackagePathSetting().empty()) return TSkinFileManager::SkinPackagePath();
  return PackagePathSetting();
}

void SetSkinEnginePackagePath(const std::string& path) {
  std::lock_guard guard(PathLock());
  PackagePathSetting() = path;
}

void ForEachSkinEngine(const std::function<void(TQelSkinEngine&)>& visit) {
  EngineList& list = Engines();
  std::lock_guard guard(list.lock);
  for (TQelSkinEngine* engine : list.engines) visit(*engine);
}

TQelSkinEngine::TQelSkinEngine(Component* owner) : Component(owner) {
  EngineList& list = Engines();
  std::lock_guard guard(list.lock);
  list.engines.push_back(this);
}

TQelSkinEngine::~TQelSkinEngine() {
  {
    EngineList& list = Engines();
    std::lock_guard guard(list.lock);
    list.engines.erase(std::remove(list.engines.begin(), list.engines.end(), this), list.engines.end());
  }
  delete menuPopup_.Get();
}

void TQelSkinEngine::SetMenuPopup(TPopupMenu* menu) { menuPopup_.Reset(menu); }

void TQelSkinEngine::LoadSkinFromFile(const std::string& /*path*/) {
  if (Owner() == nullptr) throw EQelSkinException("TQelSkinEngine.Create: owner is nil");
  auto* form = dynamic_cast<Form*>(Owner());
  if (form == nullptr) throw EInvalidCast("Invalid class typecast");
  ownerForm_ = form;

  struct Loading {
    bool& flag;
    explicit Loading(bool& f) : flag(f) { flag = true; }
    ~Loading() { flag = false; }
  } loading(loading_);

  const std::string packagePath = SkinEnginePackagePath();
  const SkinPackage package(packagePath);
  TSkinFileManager& manager = SkinFileManager();
  manager.OpenPackage(packagePath);
  const pugi::xml_document* doc = manager.Document();
  if (doc == nullptr) throw EQelSkinException("xml: failed to load skin " + manager.FileName());
  if (!SkinRoot(*doc)) throw EQelSkinException("xml: not a Brisko_Skin");
  const pugi::xml_node skin = FindSkinOf(*doc, *form);
  if (!skin) throw EQelSkinException("xml: couldn't find a skin for form: " + form->Name());

  ApplySkinToForm(*form, skin, &package, SkinBuildRules{.strictReferences = true, .tabSheetOwners = true});

  for (QObject* child : form->children()) {
    if (auto* bar = dynamic_cast<TQelFancyScrollBar*>(child)) bar->Layout();
  }
}

}  // namespace ui
