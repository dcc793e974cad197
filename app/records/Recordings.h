#pragma once
// The one folder of call recordings and answering-machine messages: "Recordings/" in the program's folder under
// the common application data. Whoever records a call names its file in here; the call list deletes recordings
// only from here.
#include <string>

namespace app {

// The folder with a trailing '/', created (mode 0700) when missing.
std::string RecordingsFolder();
// A new file name in the folder for a call's recording ("<stamp>_<tag>.wav", the tag made a safe file name).
std::string NewRecordingFileName(const std::string& Tag);
// True when Path, resolved (links and "..") exists as a regular file inside Folder (itself resolved).
bool IsRecordingFile(const std::string& Path, const std::string& Folder);
// Deletes Path when IsRecordingFile(Path, RecordingsFolder()); any other path is left alone. True when deleted.
bool DeleteRecordingFile(const std::string& Path);

}  // namespace app
