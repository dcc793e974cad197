/*
 * Keeps the descriptions of security levels in a locked list that owns them.
 * SecurityValueDescriptions() creates the process's list on first use and fills it through
 * RegisterValues(), the same method that callers use to add or replace an entry.
 */
#include "framework/security/ZnbSecurity.h"

#include <utility>

namespace framework {

TZNB_SecurityValueDescription::TZNB_SecurityValueDescription(std::string Name, base::TZNB_PropertyList& Values)
    : name_(std::move(Name)), values_(std::make_unique<base::TZNB_PropertyList>(Values.GetText())) {}

TZNB_SecurityValueDescriptionList::~TZNB_SecurityValueDescriptionList() {
  Held list(*this);
  // The list holds raw pointers, so each description has to be deleted by hand.
  for (auto* d : *list) delete d;
  list->clear();
}

bool TZNB_SecurityValueDescriptionList::RegisterValues(const std::string& Name, base::TZNB_PropertyList& Values) {
  // Built before the old entry is removed, so an exception while copying Values leaves the list as
  // it was.
  auto description = std::make_unique<TZNB_SecurityValueDescription>(Name, Values);
  bool replaced = false;
  Held list(*this);
  for (auto it = list->begin(); it != list->end(); ++it) {
    if ((*it)->Name() == Name) {
      delete *it;
      list->erase(it);
      replaced = true;
      break;
    }
  }
  // Ownership is given up only after the append; if push_back throws, the unique_ptr still frees
  // the description.
  list->push_back(description.get());
  description.release();
  return replaced;
}

TZNB_SecurityValueDescriptionList& SecurityValueDescriptions() {
  // Built once, with the levels, however many modules ask first.
  static TZNB_SecurityValueDescriptionList list;
  static const bool registered = [] {
    base::TZNB_PropertyList values;
    const std::pair<int32_t, const char*> levels[] = {{ZNB_SECURITY_NONE, "None"},
                                                      {ZNB_SECURITY_BROWSE, "Browse"},
                                                      {ZNB_SECURITY_READ, "Read"},
                                                      {ZNB_SECURITY_WRITE, "Write"},
                                                      {ZNB_SECURITY_DELETE, "Delete"}};
    // Adds entries such as "256" with the value "Browse".
    for (const auto& [value, name] : levels) values.SetIndexedValue(value, name);
    list.RegisterValues("", values);
    return true;
  }();
  (void)registered;
  return list;
}

}  // namespace framework
