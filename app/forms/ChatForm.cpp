/*
 * Gives a chat window its fixed name and caption, and takes it out of the shared window list when
 * it is destroyed.
 */
#include "app/forms/ChatForm.h"

#include <algorithm>

namespace app {

std::vector<TQVO_ChatForm*> ChatForms;

TQVO_ChatForm::TQVO_ChatForm(ui::Component* owner) : ui::Form(owner) {
  SetName("QVO_ChatForm");
  SetCaption("Chat");
}

TQVO_ChatForm::~TQVO_ChatForm() {
  ChatForms.erase(std::remove(ChatForms.begin(), ChatForms.end(), this), ChatForms.end());
}

void TQVO_ChatForm::UpdateMembers(const std::string& Members) { members_ = Members; }

}  // namespace app
