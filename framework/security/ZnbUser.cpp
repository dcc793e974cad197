/*
 * Supplies the default administrator names, fills user records from property lists, keeps a locked
 * list of users and masks passwords in text. The list owns its users and hands out copies instead
 * of pointers, so a caller's record outlives a later Clear().
 */
#include "framework/security/ZnbUser.h"

#include <mutex>
#include <vector>

#include "base/SysUtils.h"
#include "base/TextHelpers.h"
#include "base/translate/Language.h"

namespace framework {

namespace {

struct DefaultNames {
  std::string group = "Administrators";
  std::string user = "Administrator";
};

const DefaultNames& Names() {
  // Translated once, on first use; a later change of language does not alter the names.
  static const DefaultNames names = [] {
    DefaultNames n;
    std::vector<std::string> texts{"Administrators", "Administrators have complete unrestricted access to sessions",
                                   "Administrator", "Administrator has complete unrestricted access to sessions"};
    base::translate::LngTranslateStrings(texts, "ZNB_USER_STRING_LIST");
    // Entries 0 and 2 are the names, 1 and 3 their descriptions. A blank translation, or a list of
    // another size, leaves the English defaults in place.
    if (texts.size() == 4) {
      if (std::string g = base::Trim(texts[0]); !g.empty()) n.group = g;
      if (std::string u = base::Trim(texts[2]); !u.empty()) n.user = u;
    }
    return n;
  }();
  return names;
}

}  // namespace

std::string DefaultAdministratorsGroupName() { return Names().group; }
std::string DefaultAdministratorUserName() { return Names().user; }

void TZNB_UserFields::ApplyProperties(base::TZNB_PropertyList& Properties) {
  Properties.ReadInteger("USER_ID", ID, 0);
  Properties.ReadInteger("USER_HANDLE", Handle, 0);
  Properties.ReadString("USER_NAME", Name);
  Properties.ReadString("USER_LONG_NAME", LongName);
  Properties.ReadString("USER_DOMAIN", Domain);
  Properties.ReadString("USER_DESCRIPTION", Description);
  Properties.ReadInteger("USER_TYPE", UserType, 0);
  Properties.ReadString("USER_PASSWORD", Password);
  Properties.ReadInteger("USER_PRIORITY", Priority, 2);
  Properties.ReadString("USER_MAIL", Mail);
  Properties.ReadString("USER_PHONE", Phone);
  Properties.ReadString("USER_FAX", Fax);
  Properties.ReadString("USER_GUID", GUID);
  Properties.ReadString("USER_CHILD_LIST", ChildList);
}

TZNB_UserList::~TZNB_UserList() { Clear(); }

bool TZNB_UserList::Find(int32_t Handle, TZNB_UserFields& Copy) {
  // Handle 0 means no user here, so an entry that still has its handle at 0 is never found.
  if (Handle == 0) return false;
  Held list(*this);
  for (auto* u : *list)
    if (u->Handle == Handle) {
      // Copied while the lock is held, as another thread could delete the user right after.
      Copy = *u;
      return true;
    }
  return false;
}

void TZNB_UserList::Clear() {
  Held list(*this);
  for (auto* u : *list) delete u;
  // Emptied under the same lock as the deletes, so no other thread can see a dangling pointer.
  list->clear();
}

size_t TZNB_UserList::Count() {
  Held list(*this);
  return list->size();
}

// Copies the text and puts "***" in place of each password value, whatever its length: a value of
// "abc" and an empty one look the same afterwards. Each pass finds the next property, copies up to
// its value and goes on behind it.
std::string RedactPasswords(std::string_view Text) {
  static constexpr std::string_view kKey = "USER_PASSWORD";
  std::string out;
  size_t pos = 0;
  while (pos < Text.size()) {
    // A property name starts the text or follows a separator of properties or of message fields.
    size_t at = pos;
    bool found = false;
    // The bound leaves room for the character after the key, which is read below.
    for (; at + kKey.size() < Text.size(); ++at) {
      // Without this check a longer name that ends in the key, such as OLD_USER_PASSWORD, would
      // match as well.
      const bool starts = at == 0 || Text[at - 1] == base::kPropertySeparator || Text[at - 1] == '\x01' ||
                          Text[at - 1] == ';';
      if (starts && Text[at + kKey.size()] == base::kPropertyNameEnd &&
          base::SameText(Text.substr(at, kKey.size()), kKey)) {
        found = true;
        break;
      }
    }
    if (!found) break;
    const size_t valueStart = at + kKey.size() + 1;
    size_t valueEnd = valueStart;
    while (valueEnd < Text.size() && Text[valueEnd] != base::kPropertySeparator && Text[valueEnd] != '\x01' &&
           Text[valueEnd] != ';')
      ++valueEnd;
    // Keeps everything up to and including the name's end mark; the separator after the value is
    // copied by the next pass or by the final append.
    out.append(Text.substr(pos, valueStart - pos)).append("***");
    pos = valueEnd;
  }
  // The rest after the last password, or the whole text if there was none.
  out.append(Text.substr(std::min(pos, Text.size())));
  return out;
}

}  // namespace framework
