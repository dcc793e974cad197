// The client's requests for security sections, users, groups and domains, and its list of user records.
//
// "Answered" is an answer of type 0xA2 (never empty); "confirmed" is answered with ZNB_RESULT_OK in field 0.
#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "base/StringList.h"
#include "base/SysUtils.h"
#include "framework/znb/ZnbNetClient.h"

namespace framework {

namespace {

// Request fields are joined by ";" without escaping: a text holding one would add fields.
bool SplitsFields(std::initializer_list<std::string_view> texts) {
  // For example, "A;B" and "7" would be joined as "A;B;7", which reads as three fields instead of
  // two.
  for (auto t : texts)
    if (t.find(';') != std::string_view::npos) return true;
  return false;
}

// RETRIEVE_USER_LIST asks for one range that starts at 0 and ends at 999 and does not page
// further, so this limits how many users one call loads.
constexpr int32_t kMaxUsersRetrieved = 1000;

}  // namespace

bool TZNB_NET_Client::securityRequest(const char* Label, const std::string& Arguments, bool send,
                                      const std::string& Message, bool confirm, bool post, std::string& Answer) {
  // Common path of the requests below. With send false nothing goes out, and the caller gets false
  // and an empty Answer, though the call is still logged. A posted message also leaves Answer
  // empty.
  Answer.clear();
  bool result = false;
  try {
    if (send) {
      if (post) {
        result = POST_STRING(Message);
      } else {
        const int32_t type = SEND_STRING(Message, Answer, 0);
        result = type == 0xA2;
        // Without confirm, an answer carrying an error code still counts as true. With confirm the
        // same answer gives false, but its text stays in Answer, so the caller can read the code
        // in either case.
        if (result && confirm)
          result = !Answer.empty() && GetMessageFieldAsInteger(Answer, 0, ZNB_RESULT_NONE) == ZNB_RESULT_OK;
      }
    }
  } catch (const std::exception& e) {
    LOG(0, Label, "EXCEPTION\t" + base::ExceptionMessage(e));
  }
  // The level is tested first so that the strings are not built and redacted when nothing would be
  // logged.
  if (ZnbClientLogLevel >= 5)
    LOG(5, Label,
        RedactPasswords(Arguments) + "\tResult=" + (result ? "1" : "0") + "\tAnswer=" + RedactPasswords(Answer));
  return result;
}

bool TZNB_NET_Client::NET_READ_SECURITY(const std::string& Section, const std::string& SectionID,
                                        std::string& Answer) {
  // Both names must be given. A refused call looks like a failed one except that Answer is empty.
  const bool send = !Section.empty() && !SectionID.empty() && !SplitsFields({Section, SectionID});
  return securityRequest("NET_READ_SECURITY", Section + "\t" + SectionID, send,
                         BuildFrameworkMessage(ZNBM_READ_SECURITY, {Section, SectionID}), true, false, Answer);
}

bool TZNB_NET_Client::NET_WRITE_SECURITY(const std::string& Section, const std::string& SectionID,
                                         const std::string& Values, std::string& Answer) {
  // Values may be empty, but it may not hold a ";" since it travels as one field.
  const bool send = !Section.empty() && !SectionID.empty() && !SplitsFields({Section, SectionID, Values});
  return securityRequest("NET_WRITE_SECURITY", Section + "\t" + SectionID + "\t" + Values, send,
                         BuildFrameworkMessage(ZNBM_WRITE_SECURITY, {Section, SectionID, Values}), true, false,
                         Answer);
}

bool TZNB_NET_Client::BEGIN_EDIT_USER(int32_t UserHandle, const std::string& Domain, std::string& Answer) {
  // Only the domain is checked here; a handle of 0 is sent as it is.
  const bool send = !Domain.empty() && !SplitsFields({Domain});
  return securityRequest("BEGIN_EDIT_USER", std::to_string(UserHandle) + "\t" + Domain, send,
                         BuildFrameworkMessage(ZNBM_BEGIN_EDIT_USER, {UserHandle, Domain}), true, false, Answer);
}

bool TZNB_NET_Client::END_EDIT_USER(int32_t UserHandle, bool Commit) {
  // The message is posted, so true does not say that the edit was accepted. A ZNBM_END_EDIT_USER
  // message from the server is what updates the record, in USER_STRING_HANDLER. The string only
  // fills the Answer parameter.
  std::string none;
  return securityRequest("END_EDIT_USER", std::to_string(UserHandle) + "\t" + (Commit ? "1" : "0"), true,
                         BuildFrameworkMessage(ZNBM_END_EDIT_USER, {UserHandle, Commit}), false, true, none);
}

bool TZNB_NET_Client::NET_SET_USER_PROPERTIES(const std::string& Properties, std::string& Answer) {
  // The whole property list is one field, so its entries must be separated by something other than
  // ";".
  const bool send = !Properties.empty() && !SplitsFields({Properties});
  return securityRequest("NET_SET_USER_PROPERTIES", Properties, send,
                         BuildFrameworkMessage(ZNBM_SET_USER_PROPERTIES, {Properties}), true, false, Answer);
}

bool TZNB_NET_Client::NET_REMOVE_USER(int32_t UserHandle, std::string& Answer) {
  // True means only that the server answered, so the caller has to look in Answer for the code.
  // The local list is untouched here; a record leaves it through REMOVE_USER.
  return securityRequest("NET_REMOVE_USER", std::to_string(UserHandle), true,
                         BuildFrameworkMessage(ZNBM_REMOVE_USER, {UserHandle}), false, false, Answer);
}

bool TZNB_NET_Client::NET_RETRIEVE_DOMAIN_LIST(std::string& Answer) {
  return securityRequest("NET_RETRIEVE_DOMAIN_LIST", "", true, BuildFrameworkMessage(ZNBM_RETRIEVE_DOMAIN_LIST),
                         false, false, Answer);
}

bool TZNB_NET_Client::NET_ADD_DOMAIN(const std::string& Domain, std::string& Answer) {
  // An empty name is not refused here, unlike in BEGIN_EDIT_DOMAIN.
  return securityRequest("NET_ADD_DOMAIN", Domain, !SplitsFields({Domain}),
                         BuildFrameworkMessage(ZNBM_ADD_DOMAIN, {Domain}), false, false, Answer);
}

bool TZNB_NET_Client::NET_REMOVE_DOMAIN(const std::string& Domain, std::string& Answer) {
  return securityRequest("NET_REMOVE_DOMAIN", Domain, !SplitsFields({Domain}),
                         BuildFrameworkMessage(ZNBM_REMOVE_DOMAIN, {Domain}), false, false, Answer);
}

bool TZNB_NET_Client::BEGIN_EDIT_DOMAIN(const std::string& Domain, std::string& Answer) {
  const bool send = !Domain.empty() && !SplitsFields({Domain});
  return securityRequest("BEGIN_EDIT_DOMAIN", Domain, send, BuildFrameworkMessage(ZNBM_BEGIN_EDIT_DOMAIN, {Domain}),
                         true, false, Answer);
}

bool TZNB_NET_Client::END_EDIT_DOMAIN(const std::string& Domain, bool Commit) {
  // Posted like END_EDIT_USER, so no answer is returned and true says nothing about the outcome.
  std::string none;
  return securityRequest("END_EDIT_DOMAIN", Domain + "\t" + (Commit ? "1" : "0"), !SplitsFields({Domain}),
                         BuildFrameworkMessage(ZNBM_END_EDIT_DOMAIN, {Domain, Commit}), false, true, none);
}

bool TZNB_NET_Client::NET_ADD_USER_CHILD(int32_t UserHandle, const std::string& Child, std::string& Answer) {
  // Needs a handle other than 0, a child name and a confirmed answer. NET_REMOVE_USER_CHILD asks
  // for none of these and checks only for ";".
  const bool send = UserHandle != 0 && !Child.empty() && !SplitsFields({Child});
  return securityRequest("NET_ADD_USER_CHILD", std::to_string(UserHandle) + "\t" + Child, send,
                         BuildFrameworkMessage(ZNBM_ADD_USER_CHILD, {UserHandle, Child}), true, false, Answer);
}

bool TZNB_NET_Client::NET_REMOVE_USER_CHILD(int32_t UserHandle, const std::string& Child, std::string& Answer) {
  return securityRequest("NET_REMOVE_USER_CHILD", std::to_string(UserHandle) + "\t" + Child,
                         !SplitsFields({Child}),
                         BuildFrameworkMessage(ZNBM_REMOVE_USER_CHILD, {UserHandle, Child}), false, false, Answer);
}

int32_t TZNB_NET_Client::RETRIEVE_USER_LIST() {
  if (GET_CONNECTION_STATE(1) != NETWORK_LAYER_STATE_LOGGED) return ZNB_ERROR_NOT_LOGGED_ON;
  int32_t queryId = 0;
  int32_t result = FIND_FIRST(ZNBM_RETRIEVE_USER_LIST, "", "", queryId);
  if (result != ZNB_RESULT_OK) {
    // A query can have been given an id although FIND_FIRST failed, and it must then be closed as
    // well.
    if (queryId > 0) FIND_CLOSE(queryId);
    return result;
  }
  base::TStringList rows;
  int32_t total = 0;
  result = FIND_NEXT(queryId, 0, kMaxUsersRetrieved - 1, &rows, total);
  FIND_CLOSE(queryId);
  // Rows that did arrive are applied even if the result is not OK. They are merged by handle:
  // known users are updated and new ones added, but users absent from the answer stay in the list.
  // Each applied row raises its own change notification.
  for (int i = 0; i < rows.Count(); ++i) SET_USER_PROPERTIES(rows.Strings(i));
  if (ZnbClientLogLevel >= 5)
    LOG(5, "RETRIEVE_USER_LIST", base::Format("Rows=%d\tTotal=%d\tResult=%.8x", rows.Count(), total,
                                              static_cast<uint32_t>(result)));
  return result;
}

// The user list

bool TZNB_NET_Client::FindUser(int32_t Handle, TZNB_UserFields& Record) {
  // Fills the caller's Record, so no pointer into the list leaves this method. False also when
  // there is no list.
  return users_ && users_->Find(Handle, Record);
}

void TZNB_NET_Client::userListChanged(int32_t Code, const TZNB_UserFields* Record, int32_t Handle) {
  // The methods below call this after releasing the list, so a handler may use FindUser. Record
  // points to a local copy and is valid only during the call; it is null for removals and domain
  // changes. An exception from the handler is logged and the list change stands.
  if (!onUserListChange_) return;
  try {
    onUserListChange_(*this, Code, Record, Handle);
  } catch (const std::exception& e) {
    LOG(0, "ON_USER_LIST_CHANGE", "EXCEPTION\t" + base::ExceptionMessage(e));
  }
}

void TZNB_NET_Client::SET_USER_PROPERTIES(const std::string& Text) {
  if (ZnbClientLogLevel >= 5) LOG(5, "SET_USER_PROPERTIES", RedactPasswords(Text));
  if (Text.empty() || !users_) return;
  base::TZNB_PropertyList properties(Text);
  if (properties.Count() == 0) return;
  TZNB_UserFields changed;
  try {
    // Held covers the search, the change and the copy, and is released at the end of the try
    // block, before the notification.
    TZNB_UserList::Held list(*users_);
    const int32_t handle = properties.GetIntValue("USER_HANDLE", 0);
    TZNB_CustomUser* record = nullptr;
    // A text without a handle, or with handle 0, matches no record and so adds a new one.
    if (handle != 0)
      for (auto* u : *list)
        if (u->Handle == handle) {
          record = u;
          break;
        }
    if (record) {
      record->ApplyProperties(properties);
    } else {
      // The unique pointer owns the new record until push_back has succeeded, so an exception up
      // to that point frees it. After release the list holds a plain pointer, and whoever erases
      // it must delete the record.
      auto fresh = std::make_unique<TZNB_CustomUser>();
      fresh->ApplyProperties(properties);
      list->push_back(fresh.get());
      record = fresh.release();
    }
    // Copied while the list is held, because another thread could change or delete the record once
    // it is released.
    changed = *record;
  } catch (const std::exception& e) {
    LOG(0, "SET_USER_PROPERTIES", "EXCEPTION\t" + base::ExceptionMessage(e));
    return;
  }
  userListChanged(ZNB_USER_LIST_RECORD_CHANGED, &changed, changed.Handle);
}

void TZNB_NET_Client::USER_CHILD_LIST_CHANGED(int32_t Handle, const std::string& ChildList) {
  if (ZnbClientLogLevel >= 5) LOG(5, "USER_CHILD_LIST_CHANGED", std::to_string(Handle) + "\t" + ChildList);
  if (ChildList.empty() || Handle == 0 || !users_) return;
  TZNB_UserFields changed;
  bool found = false;
  {
    TZNB_UserList::Held list(*users_);
    for (auto* u : *list)
      if (u->Handle == Handle) {
        // The new text replaces the whole child list. An unknown handle changes nothing and raises
        // no notification.
        u->ChildList = ChildList;
        changed = *u;
        found = true;
        break;
      }
  }
  if (found) userListChanged(ZNB_USER_LIST_CHILDREN_CHANGED, &changed, Handle);
}

void TZNB_NET_Client::REMOVE_USER(int32_t Handle) {
  if (ZnbClientLogLevel >= 5) LOG(5, "REMOVE_USER", std::to_string(Handle));
  if (Handle == 0 || !users_) return;
  TZNB_CustomUser* removed = nullptr;
  {
    TZNB_UserList::Held list(*users_);
    for (auto it = list->begin(); it != list->end(); ++it)
      if ((*it)->Handle == Handle) {
        // Erasing removes only the pointer. The record is deleted after the list is released, when
        // it can no longer be found there.
        removed = *it;
        list->erase(it);
        break;
      }
  }
  if (!removed) return;
  delete removed;
  userListChanged(ZNB_USER_LIST_RECORD_REMOVED, nullptr, Handle);
}

void TZNB_NET_Client::ADD_DOMAIN(const std::string& Domain) {
  if (ZnbClientLogLevel >= 5) LOG(5, "ADD_DOMAIN", Domain);
  // No domain list is kept here, so only the notification goes out. It carries neither name nor
  // handle, and a handler that needs the domain must get it elsewhere.
  if (!Domain.empty()) userListChanged(ZNB_USER_LIST_DOMAIN_ADDED, nullptr, 0);
}

void TZNB_NET_Client::REMOVE_DOMAIN(const std::string& Domain) {
  if (ZnbClientLogLevel >= 5) LOG(5, "REMOVE_DOMAIN", Domain);
  if (Domain.empty() || !users_) return;
  std::vector<TZNB_CustomUser*> removed;
  {
    TZNB_UserList::Held list(*users_);
    // Walks backwards because erasing moves later entries down, and those were already checked. Of
    // four users with matches at 1 and 2, index 2 goes first and index 1 is still the right one.
    // The test before the decrement stops the unsigned index at 0 and handles an empty list.
    for (size_t i = list->size(); i-- > 0;)
      if (base::SameText((*list)[i]->Domain, Domain)) {
        removed.push_back((*list)[i]);
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
      }
  }
  for (auto* u : removed) delete u;
  // Sent even if no user belonged to the domain, since the domain itself is gone.
  userListChanged(ZNB_USER_LIST_DOMAIN_REMOVED, nullptr, 0);
}

void TZNB_NET_Client::USER_STRING_HANDLER(uint16_t Id, const std::string& Text) {
  switch (Id) {
    case ZNBM_END_EDIT_USER:
      // Field 1 is the result code and field 2 the user's properties. A failed edit, or a code
      // that cannot be read, leaves the record alone.
      if (GetMessageFieldAsInteger(Text, 1, ZNB_RESULT_NONE) == ZNB_RESULT_OK)
        SET_USER_PROPERTIES(GetMessageField(Text, 2));
      break;
    case ZNBM_REMOVE_USER:
      // A missing handle becomes 0, which REMOVE_USER ignores.
      REMOVE_USER(GetMessageFieldAsInteger(Text, 0, 0));
      break;
    case ZNBM_ADD_USER_CHILD:
    case ZNBM_REMOVE_USER_CHILD:
      // Adding and removing a child are handled alike, because field 1 is taken as the complete
      // new child list and not as the one child that changed.
      USER_CHILD_LIST_CHANGED(GetMessageFieldAsInteger(Text, 0, 0), GetMessageField(Text, 1));
      break;
    case ZNBM_ADD_DOMAIN:
      ADD_DOMAIN(GetMessageField(Text, 0));
      break;
    case ZNBM_REMOVE_DOMAIN:
      REMOVE_DOMAIN(GetMessageField(Text, 0));
      break;
    default:
      break;
  }
}

}  // namespace framework
