# Cross build for the 32-bit Windows console with Debian's mingw-w64. The posix thread model is
# the one whose libstdc++ has std::thread, std::mutex and std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QUENNICK_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENNICK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENNICK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENNICK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENNICK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
