// The greetings of the automatic answer and the answering machine: their menus from the lists of greetings used
// before, and the commands that choose one (from the list or with a file dialog).
#include <QFileDialog>
#include <algorithm>
#include <filesystem>

#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MenuCommands.h"
#include "base/SysUtils.h"
#include "base/sys/SysPaths.h"
#include "ui/standard/Menus.h"

namespace app {

std::vector<std::string> SplitList(const std::string& Text, char Separator) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= Text.size();) {
    size_t end = Text.find(Separator, start);
    if (end == std::string::npos) end = Text.size();
    if (end > start) out.push_back(Text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> MruPaths(const std::string& List) { return SplitList(List, '\t'); }

std::string MruPut(const std::string& List, const std::string& Path) {
  std::vector<std::string> paths;
  if (!Path.empty()) paths.push_back(Path);
  for (const std::string& path : MruPaths(List))
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  std::string out;
  for (const std::string& path : paths) out += (out.empty() ? "" : "\t") + path;
  return out;
}

std::string GreetingCaption(const std::string& Path) { return std::filesystem::path(Path).stem().string(); }

namespace command_actions {

namespace {

// The sub-items of the greeting list Mru after the first Keep, each ticked when it is Current (ignoring case);
// files that do not exist are left out when Existing. True when one was ticked.
bool AddGreetingItems(TQVO_Form_Main& Main, ui::TMenuItem& Menu, const std::string& Mru, const std::string& Current,
                      const char* Command, bool Existing) {
  bool ticked = false;
  for (const std::string& path : MruPaths(Mru)) {
    std::error_code error;
    if (Existing && !std::filesystem::exists(path, error)) continue;
    const bool current = base::AnsiSameText(path, Current);
    ticked = ticked || current;
    AddMenuItem(Main, Menu, GreetingCaption(path), Command + path, current);
  }
  return ticked;
}

// The chosen greeting becomes the current one and moves to the front of its list.
void ChooseGreeting(base::tIniString* Current, base::tIniString* Mru, const std::string& Path) {
  if (Current == nullptr || Mru == nullptr) return;
  Current->SetValue(Path);
  Mru->SetValue(MruPut(Mru->Value(), Path));
}

// The file dialog of the greetings ("Media/" of the program's folder, ".wav"); empty when nothing was chosen.
std::string PickGreeting(TQVO_Form_Main& Main) {
  const std::string folder = base::ProgramFolderWithSlash() + "Media/";
  const std::string filter = Main.Text(19);
  if (Main.ChooseGreetingFile) return Main.ChooseGreetingFile(folder, filter);
  // "text|pattern|text|pattern": the texts name their patterns already.
  QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  for (int i = 0; i < parts.size(); i += 2) filters << parts[i];
  QFileDialog dialog(&Main, QString(), QString::fromStdString(folder), filters.join(";;"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix("wav");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first().toStdString();
}

}  // namespace

void RefreshAutoAnswerMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu) {
  TrimMenuItems(Menu, 3);
  if (Main.Desktop() == nullptr || !Main.Desktop()->Calls().AutoAnswerMessage ||
      !Main.Desktop()->Calls().AutoAnswerMessageMru)
    return;
  const std::string current = Main.Desktop()->Calls().AutoAnswerMessage->Value();
  if (Menu.Count() == 3) Menu.Items(2)->Checked = current.empty();
  AddGreetingItems(Main, Menu, Main.Desktop()->Calls().AutoAnswerMessageMru->Value(), current,
                   "QVO_AUTO_ANSWER_FILE:", false);
}

void RefreshAnsweringMachineMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu) {
  TrimMenuItems(Menu, 2);
  TQVO_MainDesktopForm* desk = Main.Desktop();
  if (desk == nullptr || !desk->Calls().AnsweringMessage || !desk->Calls().AnsweringMessageMru) return;
  if (AddGreetingItems(Main, Menu, desk->Calls().AnsweringMessageMru->Value(), desk->Calls().AnsweringMessage->Value(),
                       "QVO_ANSWERING_MACHINE_FILE:", true))
    return;
  // None of the list is the current greeting: the built-in one is.
  desk->Calls().AnsweringMessage->SetValue(desk->Calls().DefaultAnsweringMessage);
  AddMenuItem(Main, Menu, GreetingCaption(desk->Calls().DefaultAnsweringMessage),
              "QVO_ANSWERING_MACHINE_FILE:" + desk->Calls().DefaultAnsweringMessage, true);
}

void AutoAnswerFile(TCommandContext& C) {
  if (C.Desktop() != nullptr)
    ChooseGreeting(C.Desktop()->Calls().AutoAnswerMessage.get(), C.Desktop()->Calls().AutoAnswerMessageMru.get(),
                   C.Arg);
}

void AnsweringMachineFile(TCommandContext& C) {
  if (C.Desktop() != nullptr)
    ChooseGreeting(C.Desktop()->Calls().AnsweringMessage.get(), C.Desktop()->Calls().AnsweringMessageMru.get(),
                   C.Arg);
}

void AutoAnswerSelectFile(TCommandContext& C) {
  const std::string file = PickGreeting(C.Main);
  if (!file.empty()) C.Again("QVO_AUTO_ANSWER_FILE:" + file);
}

void AnsweringMachineSelectFile(TCommandContext& C) {
  const std::string file = PickGreeting(C.Main);
  if (!file.empty()) C.Again("QVO_ANSWERING_MACHINE_FILE:" + file);
}

}  // namespace command_actions
}  // namespace app
