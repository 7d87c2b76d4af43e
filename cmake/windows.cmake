# What a Windows build needs beyond the core: the header-only libraries, a
# static runtime, the system libraries of the adapters, googletest built from
# source, and a version resource for each executable.

# CLI11 and nlohmann-json are header-only; their Debian headers serve the
# cross compiler too. Only their own folders are exposed, never /usr/include itself
# (whose C library headers would shadow the Windows ones).
enable_language(RC)

set(TKTSRV_HEADER_STAGE ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${TKTSRV_HEADER_STAGE})
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TKTSRV_HEADER_STAGE}/${dir} SYMBOLIC)
endforeach()
add_library(tktsrv_header_only INTERFACE)
target_include_directories(tktsrv_header_only SYSTEM INTERFACE ${TKTSRV_HEADER_STAGE})
add_library(nlohmann_json::nlohmann_json ALIAS tktsrv_header_only)
add_library(CLI11::CLI11 ALIAS tktsrv_header_only)

# -O2 rather than -O3 for Release: GCC 12 reports a false -Wrestrict in
# libstdc++'s string assignment at -O3 (GCC bug 105329), and warnings are errors.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")

# One self-contained executable each: no mingw runtime DLLs to ship.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 7 and later; ANSI entry points unless a call names its W form.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)

set(TKTSRV_WIN32_LIBS ole32 oleaut32 uuid advapi32 user32 gdi32 iphlpapi ws2_32 psapi version)

# googletest from Debian's sources, built by the cross compiler.
if(TKTSRV_TESTS)
  set(TKTSRV_GTEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources")
  if(NOT EXISTS ${TKTSRV_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${TKTSRV_GTEST_SOURCE} missing: run scripts/install-deps")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${TKTSRV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()

# tktsrv_add_version_resource(target original-name description)
function(tktsrv_add_version_resource target name description)
  set(TKTSRV_RC_NAME ${name})
  set(TKTSRV_RC_DESCRIPTION ${description})
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      set(TKTSRV_RC_${part} 0)
    else()
      set(TKTSRV_RC_${part} ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  set(TKTSRV_RC_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows.manifest)
  set(rc ${CMAKE_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TKTSRV_RC_MANIFEST})
endfunction()
