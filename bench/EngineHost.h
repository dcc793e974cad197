#pragma once
// The engine library in a process of its own, as a phone would run it: loaded by its file name, listening on
// 127.0.0.1, answering every call at once with G.711 audio both ways (a WAV file as microphone, the speaker on the
// null sound device), and placing a call when told. Commands come one a line on stdin ("dial <uri>", "hangup",
// "quit"); it reports on stdout ("ready <port>", "established", "closed", "failed").
#include <string>

namespace bench {

// Runs the host; returns the process's exit code. `library` is the engine library's path, `wav` the microphone.
int RunEngineHost(const std::string& library, const std::string& wav);

}  // namespace bench
