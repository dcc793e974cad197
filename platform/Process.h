#pragma once
// Facts about the running process.
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace platform {

PLATFORM_API std::string ProgramPath();    // absolute path of the executable
PLATFORM_API std::string ProgramFolder();  // its folder, without a trailing '/'
PLATFORM_API unsigned ProcessId();
PLATFORM_API unsigned CurrentThreadId();  // the kernel's thread id, as printed in logs
PLATFORM_API std::string HostName();

// The process's command line as one Windows-style text: the program path first, then the arguments,
// each argument that holds a blank or a tab or is empty put in double quotes.
PLATFORM_API std::string CommandLineText();
// Builds such a text from an argument vector (argv[0] first).
PLATFORM_API std::string JoinCommandLine(const std::vector<std::string>& args);
// Splits a Windows-style command line the way ParamStr does: blanks separate, double quotes group and are
// dropped.
PLATFORM_API std::vector<std::string> SplitCommandLine(const std::string& text);
// ParamStr(0) is the program path; ParamStr(i) past the last argument is empty.
PLATFORM_API std::string ParamStr(int index);
PLATFORM_API int ParamCount();

// The process environment, read and changed under one lock: getenv() must not run while setenv() changes the
// table, and threads read settings from it (the log writer, the registry) while a test or a tool sets it.
PLATFORM_API std::optional<std::string> EnvironmentValue(const std::string& name);
// Sets the variable, or removes it for nullopt.
PLATFORM_API void SetEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

}  // namespace platform
