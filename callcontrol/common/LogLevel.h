#pragma once
// Log levels of the call-control classes: one process-wide integer per class, starting at 5, bound once to the
// integer setting "Logging\<name>" in the application's machine-wide settings store.
#include <atomic>
#include <cstdint>
#include <string>

namespace callcontrol {

// Binds `level` to the setting at `path` (e.g. "Logging\PKR_Termination_LogLevel") with the level's current
// value as default. Only the first call for a given `level` does anything; later calls return at once. The
// binding lives until the process ends, or in a library until ReleaseLogLevels. A store that cannot be opened
// leaves the level as it is.
void RegisterLogLevel(int32_t& level, const std::string& path);

// For a library's unload, after the settings manager's shutdown: frees every binding (levels keep their values);
// later registrations do nothing.
void ReleaseLogLevels();

}  // namespace callcontrol
