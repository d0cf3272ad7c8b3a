# cpp-httplib for the loopback shell and the tests that speak HTTP to it:
# HTTPLIB_LIB names what to link (nothing on Windows, where the whole header
# is used as it is).
include_guard(DIRECTORY)
if(WIN32)
  set(HTTPLIB_LIB "")
else()
  # The library's classes have its layout only under the definitions it was
  # built with (TLS, zlib, brotli); pkg-config gives them.
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::HTTPLIB)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  endif()
  set(HTTPLIB_LIB PkgConfig::HTTPLIB)
endif()
