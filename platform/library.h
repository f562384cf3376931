// The plug-in library's own image in the host's process.
#pragma once

namespace platform {

// Keeps the library that calls it mapped until the process ends, however often the host frees
// it; answers whether that holds. Win32: the C and C++ runtime linked into each DLL sets up
// process-wide objects when the DLL is mapped (the unwinder's frame-registry lock, the exception
// emergency pool, the lock behind function-local statics) and never releases them, so every
// unload would leave a set behind until the process runs out; a host that frees the DLL and loads
// it again gets the image it already has instead. Portable backend: nothing to do, the runtime is
// shared and the library unloads cleanly.
bool KeepLoadedUntilExit();

}  // namespace platform
