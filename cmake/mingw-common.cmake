# The "-win32" thread flavour of MinGW-w64: its runtime calls nothing that Windows XP lacks
# (the "-posix" flavour links winpthread, which imports GetTickCount64, a Vista function). It has
# no std::thread, std::mutex or std::condition_variable: threads are CreateThread and
# CRITICAL_SECTION throughout. The static link flags (see the top CMakeLists) keep the C++
# runtime inside each binary.
set(CMAKE_C_COMPILER ${QUORVAN_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QUORVAN_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QUORVAN_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVAN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
