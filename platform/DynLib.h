#pragma once
// Dynamic libraries opened by their Windows-style names ("X.DLL" is "X.so" in the program folder).
#include <string>

#include "platform/Export.h"

namespace platform {

using LibHandle = void*;

// Maps a Windows-style library name to the file name we build: ".dll" (any case) becomes ".so",
// ".tsp" (any case) becomes ".tsp"; a name without extension gets ".so"; other names stay as they are.
PLATFORM_API std::string MapLibraryFileName(const std::string& name);

// Resolves a library name to an existing file: a bare name is looked for in `folder` (default: the program
// folder); a name with a folder is looked for there. The file name is matched without regard to case.
// Returns an empty text when no file matches.
PLATFORM_API std::string ResolveLibraryPath(const std::string& name, const std::string& folder = {});

// Opens the library with RTLD_NOW | RTLD_LOCAL. Returns nullptr on failure; LastLibraryError() tells why.
PLATFORM_API LibHandle LoadLibrary(const std::string& name);
PLATFORM_API bool FreeLibrary(LibHandle lib);
PLATFORM_API void* GetProcAddress(LibHandle lib, const std::string& symbol);
// The text of the last failure of LoadLibrary / GetProcAddress on this thread.
PLATFORM_API std::string LastLibraryError();

// The path of the module (executable or shared library) that contains `address`.
PLATFORM_API std::string ModulePathOf(const void* address);

}  // namespace platform
