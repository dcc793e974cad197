#pragma once
// Users, groups and domains of a framework server: the default administrator names, the user record filled from
// property texts, and the list of records a client keeps.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/props/PropertyList.h"
#include "base/props/ZnbClasses.h"

namespace framework {

// The group and user names of the server's administrators, translated under "ZNB_USER_STRING_LIST" on first use.
std::string DefaultAdministratorsGroupName();
std::string DefaultAdministratorUserName();

// Codes of a client's user-list change event.
constexpr int32_t ZNB_USER_LIST_RECORD_CHANGED = 5120;  // a record was added or updated
constexpr int32_t ZNB_USER_LIST_RECORD_REMOVED = 5121;  // a record was removed (the handle)
constexpr int32_t ZNB_USER_LIST_CHILDREN_CHANGED = 5122;  // a record's member list changed
constexpr int32_t ZNB_USER_LIST_DOMAIN_ADDED = 5123;
constexpr int32_t ZNB_USER_LIST_DOMAIN_REMOVED = 5124;

// The fields of a user or group. A new record has empty texts and zero numbers.
struct TZNB_UserFields {
  int32_t Handle = 0;
  int32_t ID = 0;
  std::string Name;
  std::string LongName;
  std::string Password;
  std::string Domain;
  std::string Description;
  int32_t Priority = 0;
  std::string Mail;
  std::string Phone;
  std::string Fax;
  int32_t UserType = 0;
  std::string GUID;
  std::string ChildList;

  // Takes over every field whose key Properties holds; a missing key leaves its field. A number that is not
  // decimal gives 0, and 2 for the priority.
  void ApplyProperties(base::TZNB_PropertyList& Properties);
};

// One user or group record of a client's list.
class TZNB_CustomUser final : public base::TZNB_Object, public TZNB_UserFields {};

// Owns its records. Handle 0 is never looked up.
class TZNB_UserList final : public base::TZNB_ThreadList<TZNB_CustomUser> {
 public:
  ~TZNB_UserList() override;
  // Under the list's lock: a copy of the first record with Handle. False when there is none.
  bool Find(int32_t Handle, TZNB_UserFields& Copy);
  // Destroys every record.
  void Clear();
  size_t Count();
};

// Text for a log line: the value of every USER_PASSWORD property replaced by "***".
std::string RedactPasswords(std::string_view Text);

}  // namespace framework
