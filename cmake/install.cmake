# Install rules: libzarvo.a, the public header zarvo/api.h,
# a CMake package (find_package(zarvo) gives zarvo::zarvo) and zarvo.pc.

# The pkg-config modules behind the library's PkgConfig:: link targets, as
# PREFIX=modules; the package file makes the same targets again and zarvo.pc
# requires the same modules.
set(ZARVO_PKG_DEPENDENCIES
  "ZARVO_SDL2=sdl2" "ZARVO_X11=x11" "ZARVO_FONTS=freetype2 fontconfig" "ZARVO_VORBISFILE=vorbisfile vorbis"
  "ZARVO_MPG123=libmpg123" "ZARVO_THEORA=ogg theora")
# The modules of the libraries found through CMake's own find modules.
set(ZARVO_PC_FIND_MODULE_REQUIRES libpng zlib libjpeg)

# The public header, which includes only standard headers.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zarvo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(TARGETS zarvo EXPORT zarvoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(ZARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zarvo)
install(EXPORT zarvoTargets NAMESPACE zarvo:: DESTINATION ${ZARVO_CMAKE_DIR})

set(ZARVO_CONFIG_PKG_CHECKS "")
set(ZARVO_PC_REQUIRES ${ZARVO_PC_FIND_MODULE_REQUIRES})
foreach(dependency IN LISTS ZARVO_PKG_DEPENDENCIES)
  string(REPLACE "=" ";" parts "${dependency}")
  list(GET parts 0 prefix)
  list(GET parts 1 modules)
  string(APPEND ZARVO_CONFIG_PKG_CHECKS "    _zarvo_pkg_target(${prefix} ${modules})\n")
  string(REPLACE " " ";" modules "${modules}")
  list(APPEND ZARVO_PC_REQUIRES ${modules})
endforeach()
list(REMOVE_DUPLICATES ZARVO_PC_REQUIRES)
list(JOIN ZARVO_PC_REQUIRES " " ZARVO_PC_REQUIRES)
# The movie player loads FFmpeg at run time.
set(ZARVO_PC_LIBS_PRIVATE -pthread)
foreach(library IN LISTS CMAKE_DL_LIBS)
  list(APPEND ZARVO_PC_LIBS_PRIVATE -l${library})
endforeach()
list(JOIN ZARVO_PC_LIBS_PRIVATE " " ZARVO_PC_LIBS_PRIVATE)

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zarvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zarvoConfig.cmake INSTALL_DESTINATION ${ZARVO_CMAKE_DIR})
# Before 1.0 a minor version may change the entries.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zarvoConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zarvoConfig.cmake ${PROJECT_BINARY_DIR}/zarvoConfigVersion.cmake
        DESTINATION ${ZARVO_CMAKE_DIR})

# zarvo.pc finds its prefix from where it lies, so `cmake --install --prefix`
# may put it anywhere.
file(RELATIVE_PATH ZARVO_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZARVO_PC_TO_PREFIX "${ZARVO_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zarvo.pc.in ${PROJECT_BINARY_DIR}/zarvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
