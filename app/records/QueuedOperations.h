#pragma once
// What the work queue's commands need of the call operations and dialogs, built elsewhere; until they are wired
// in, no call is found and no dialog opens.
#include <functional>
#include <string>

namespace app {

class TQVO_Call;

struct TQueuedOperations {
  std::function<TQVO_Call*()> FindDeliveredCall;
  std::function<TQVO_Call*()> FindActiveCall;
  std::function<bool(const std::string& CallGUID, const char* Text)> AnswerCall;
  std::function<bool(const std::string& CallGUID, const std::string& FileName, bool Repeat)> StartPlayFile;
  std::function<void(const std::string& VersionText)> ShowNewVersion;
};

}  // namespace app
