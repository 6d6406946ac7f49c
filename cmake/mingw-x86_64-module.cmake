# The 64-bit DLL's own build: the win32-thread compilers (mingw-common.cmake).
set(KQ_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
