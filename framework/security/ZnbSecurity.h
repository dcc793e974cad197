#pragma once
// Access levels of the framework server's security sections, and the registry of their descriptions.
//
// A description holds a property list whose entries are a level's value in decimal as the name and the level's
// name as the value. The process's list holds one unnamed description with the five levels below, registered on
// first use.
#include <cstdint>
#include <memory>
#include <string>

#include "base/props/PropertyList.h"
#include "base/props/ZnbClasses.h"

namespace framework {

constexpr int32_t ZNB_SECURITY_NONE = 0;
constexpr int32_t ZNB_SECURITY_BROWSE = 256;
constexpr int32_t ZNB_SECURITY_READ = 512;
constexpr int32_t ZNB_SECURITY_WRITE = 1024;
constexpr int32_t ZNB_SECURITY_DELETE = 2048;

class TZNB_SecurityValueDescription final : public base::tCObject {
 public:
  // Values is copied through its text form.
  TZNB_SecurityValueDescription(std::string Name, base::TZNB_PropertyList& Values);
  const std::string& Name() const { return name_; }
  base::TZNB_PropertyList& Values() { return *values_; }

 private:
  std::string name_;
  std::unique_ptr<base::TZNB_PropertyList> values_;
};

// Owns its descriptions.
class TZNB_SecurityValueDescriptionList final : public base::TZNB_ThreadList<TZNB_SecurityValueDescription> {
 public:
  ~TZNB_SecurityValueDescriptionList() override;
  // Under the list's lock: destroys the first description named exactly Name, then appends a new one made from
  // Values. True when one was replaced.
  bool RegisterValues(const std::string& Name, base::TZNB_PropertyList& Values);
};

// The process's list, holding the access levels.
TZNB_SecurityValueDescriptionList& SecurityValueDescriptions();

}  // namespace framework
