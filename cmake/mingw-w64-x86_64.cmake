# Cross build for 64-bit Windows with Debian 12's mingw-w64 (packages
# g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64): the posix
# thread model, so std::thread and std::mutex are there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BQ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BQ_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
