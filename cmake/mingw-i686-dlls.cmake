# Cross build of the deliverable DLLs with the MinGW-w64 win32-thread compiler: its C++ runtime
# runs on the Win32 API alone, so no winpthreads code is linked into a DLL. The build/win32 build
# (cmake/mingw-i686.cmake) runs this one as a nested build of the deliverables only.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
