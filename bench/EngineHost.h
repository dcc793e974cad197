#pragma once
// The engine library in a process of its own, as a phone would run it: loaded by its file name, listening on
// 127.0.0.1, answering every call at once with G.711 audio both ways, and placing a call when told. Its microphone
// is a WAV file played into each call with the speaker on the null sound device, or, given a sound-card library
// (ClockedCardLibrary.cpp), that card's microphone and speaker, the path a user's calls take, echo cancelling on. Commands come one a line on stdin ("dial <uri>", "hangup",
// "quit"); it reports on stdout ("ready <port>", "established", "closed", "failed").
#include <string>

namespace bench {

// Runs the host; returns the process's exit code. `library` is the engine library's path, `wav` the microphone;
// `card`, when not empty, the path of the sound-card library to use instead.
int RunEngineHost(const std::string& library, const std::string& wav, const std::string& card);

}  // namespace bench
