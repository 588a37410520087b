# Dependencies of the Windows cross build, taken from the Linux packages that
# hold them as portable sources (libboost1.81-dev, libboost-url1.81-dev,
# nlohmann-json3-dev, libtomlplusplus-dev used header-only, googletest).
#
# The host's /usr/include must not be on the cross compiler's path (its C
# library headers would shadow the Windows ones), so the build folder gets an
# include folder that holds only boost/, nlohmann/ and toml++/, as links to
# the host's.
# Boost.URL is compiled here from its single-file source; the rest of what
# the product uses from Boost is header-only.

set(ORVYNE_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the Linux packages put boost/, nlohmann/ and toml++/")
set(_deps_include ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${_deps_include})
foreach(_lib boost nlohmann toml++)
  if(NOT EXISTS ${ORVYNE_HOST_INCLUDE_DIR}/${_lib})
    message(FATAL_ERROR "${ORVYNE_HOST_INCLUDE_DIR}/${_lib} is missing: install the Linux development packages (./run deps)")
  endif()
  file(CREATE_LINK ${ORVYNE_HOST_INCLUDE_DIR}/${_lib} ${_deps_include}/${_lib} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_deps_include})
# No auto-linking pragmas; the libraries are named here.
target_compile_definitions(Boost::headers INTERFACE BOOST_ALL_NO_LIB)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock bcrypt)

set(_url_src ${CMAKE_BINARY_DIR}/deps/boost_url.cpp)
file(CONFIGURE OUTPUT ${_url_src} CONTENT "#include <boost/url/src.hpp>\n")
add_library(orvyne_boost_url STATIC ${_url_src})
target_link_libraries(orvyne_boost_url PUBLIC Boost::headers)
target_compile_options(orvyne_boost_url PRIVATE -w)
add_library(Boost::url ALIAS orvyne_boost_url)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_deps_include})

add_library(orvyne_tomlplusplus INTERFACE IMPORTED GLOBAL)
target_include_directories(orvyne_tomlplusplus SYSTEM INTERFACE ${_deps_include})

# GoogleTest from its packaged sources, built with the cross compiler; it
# defines the same GTest:: targets that find_package gives on Linux.
macro(orvyne_cross_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# Test programs run under Wine with a prefix of the build's own, so runs on
# a shared machine never meet another build's wineserver.
set(ORVYNE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
