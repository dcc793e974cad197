#pragma once
// What a user finds wrong in a window at a glance, found in the window as it is laid out now: a control outside its
// parent, two controls over each other, a text cut without "..", a cut text without its whole self as the hint, a
// list that scrolls sideways, a skinned button that shows its caption as bare text, a field to fill with no label
// or caption beside or above it, or a sign (a picture of icon size) with no text beside it. Texts are measured in
// the fonts the controls paint with on this machine.
#include <QWidget>
#include <string>
#include <vector>

namespace testsupport {

// One line per problem, naming the window and the controls; empty for a window that looks finished.
std::vector<std::string> LayoutProblems(QWidget& window);

}  // namespace testsupport
