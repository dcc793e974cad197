#pragma once
// TQVO_ChatForm: the window of one chat conversation. The desktop form finds or makes it; its members, the
// conversations it carries and the window itself grow with the chat window's own part.
#include <string>
#include <vector>

#include "ui/core/Form.h"

namespace app {

class TQVO_ChatForm : public ui::Form {
 public:
  explicit TQVO_ChatForm(ui::Component* owner);
  ~TQVO_ChatForm() override;

  std::string ClassName() const override { return "TQVO_ChatForm"; }

  // The members of the conversation, ";"-separated.
  const std::string& Members() const { return members_; }
  void UpdateMembers(const std::string& Members);
  // The call-control conversations (CallGUIDs) the window carries, ";"-separated.
  std::string ChatIds;

 private:
  std::string members_;
};

// The open chat windows, in the order they were made; a window leaves the list when it goes.
extern std::vector<TQVO_ChatForm*> ChatForms;

}  // namespace app
