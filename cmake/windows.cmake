# The Windows build (see mingw-w64.cmake): the client alone, over the
# system's own WinHTTP, as one static tarvolin.exe.
set(TARVOLIN_OTHER_PLATFORM posix)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

# Header-only libraries come from the build machine's /usr/include, seen
# through a folder of their own so that its C library headers stay out of
# the way of mingw-w64's.
set(TARVOLIN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TARVOLIN_HOST_HEADERS})
foreach(name rapidjson httplib.h)
  if(EXISTS /usr/include/${name} AND NOT EXISTS ${TARVOLIN_HOST_HEADERS}/${name})
    file(CREATE_LINK /usr/include/${name} ${TARVOLIN_HOST_HEADERS}/${name} SYMBOLIC)
  endif()
endforeach()
if(EXISTS ${TARVOLIN_HOST_HEADERS}/rapidjson/reader.h)
  set(RAPIDJSON_INCLUDE ${TARVOLIN_HOST_HEADERS})
endif()

# The manifest: Windows 10 and later, text in UTF-8 (the command line, the
# environment and file names reach the program in UTF-8).
enable_language(RC)
set(TARVOLIN_PLATFORM_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/tarvolin.rc)
