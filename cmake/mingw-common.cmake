# What both Windows cross builds share, for the mingw-w64 compilers of
# KQ_MINGW_TRIPLE. Programs use the posix-thread compilers (GoogleTest needs
# std::mutex, which the win32-thread ones lack). The DLL is built apart, by
# the module build, with the win32-thread compilers (KQ_MINGW_THREADS=win32,
# the *-module.cmake files): a library that hosts load and unload again must
# not carry the posix thread library, which keeps a record and a TLS index
# of the loading thread at every load. The compiler runtime is linked in so
# only system DLLs are imported, and programs run under Wine.
if(NOT KQ_MINGW_THREADS)
  set(KQ_MINGW_THREADS posix)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KQ_MINGW_TRIPLE}-gcc-${KQ_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${KQ_MINGW_TRIPLE}-g++-${KQ_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${KQ_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
