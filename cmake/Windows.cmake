# The Windows build (mingw-w64 cross-compiler, scripts/windows.sh): static
# programs that import only Windows' own DLLs, the libraries cross-built into
# QUILLON_WINDOWS_DEPS, and the resources each program carries.

set(QUILLON_WINDOWS_DEPS "" CACHE PATH "The cross-built static libraries (scripts/windows.sh makes them)")
add_link_options(-static)
# mingw's own C99 printf family instead of the system's msvcrt one: %zu and
# the other C99 conversions, and the same digits as glibc prints.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# netCDF-C++ with netCDF-C, HDF5 and zlib, under the name the Linux build's
# pkg-config look-up gives it.
set(QUILLON_NETCDF_LIBRARIES)
foreach(lib netcdf-cxx4 netcdf hdf5_hl hdf5 z)
  find_library(QUILLON_${lib}_STATIC NAMES lib${lib}.a REQUIRED)
  list(APPEND QUILLON_NETCDF_LIBRARIES ${QUILLON_${lib}_STATIC})
endforeach()
add_library(PkgConfig::NETCDF_CXX4 INTERFACE IMPORTED)
target_include_directories(PkgConfig::NETCDF_CXX4 SYSTEM INTERFACE ${QUILLON_WINDOWS_DEPS}/include)
target_link_libraries(PkgConfig::NETCDF_CXX4 INTERFACE ${QUILLON_NETCDF_LIBRARIES})

# One cross-built static library under the name the Linux build's pkg-config
# look-up gives it: libsoxr, FFTW in double precision and Qhull's reentrant
# library.
function(quillon_windows_library target lib)
  find_library(QUILLON_${lib}_STATIC NAMES lib${lib}.a REQUIRED)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${QUILLON_WINDOWS_DEPS}/include)
  target_link_libraries(${target} INTERFACE ${QUILLON_${lib}_STATIC})
endfunction()
quillon_windows_library(PkgConfig::SOXR soxr)
quillon_windows_library(PkgConfig::FFTW3 fftw3)
quillon_windows_library(PkgConfig::QHULL qhullstatic_r)

# The tests run under Wine, which shows the machine's root as drive Z:.
set(QUILLON_SHARED_SOFA_DIR "Z:${PROJECT_SOURCE_DIR}/../shared/sofa" CACHE STRING "Real measured SOFA sets")

# Gives an executable its manifest (UTF-8 as the active code page, so that
# every narrow-string path reaching the system is read as UTF-8), the icon
# made from resources/icons and the version resource:
#   quillon_windows_resources(target "File description")
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUILLON_WINDOWS_ICON ${PROJECT_BINARY_DIR}/packaging/windows/quillon.ico)
file(GLOB QUILLON_ICON_PNGS ${PROJECT_SOURCE_DIR}/resources/icons/*.png)
add_custom_command(OUTPUT ${QUILLON_WINDOWS_ICON}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.py ${QUILLON_WINDOWS_ICON} ${QUILLON_ICON_PNGS}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.py ${QUILLON_ICON_PNGS}
  COMMENT "Packing the icon")
add_custom_target(quillon_windows_icon DEPENDS ${QUILLON_WINDOWS_ICON})

function(quillon_windows_resources target description)
  set(dir ${PROJECT_BINARY_DIR}/packaging/windows/${target})
  set(QUILLON_RC_NAME ${target})
  set(QUILLON_RC_FILE ${target}.exe)
  set(QUILLON_RC_DESCRIPTION ${description})
  set(QUILLON_RC_VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(QUILLON_RC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set(QUILLON_RC_MANIFEST ${dir}/${target}.manifest)
  set(QUILLON_RC_ICON ${QUILLON_WINDOWS_ICON})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quillon.manifest.in ${QUILLON_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quillon.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${QUILLON_WINDOWS_ICON};${QUILLON_RC_MANIFEST}")
  add_dependencies(${target} quillon_windows_icon)
endfunction()

# JUCE's modules for Windows: Debian's juce-modules-source copied with the
# patches packaging/windows/patches/juce-*.patch (scripts/windows.sh makes the
# copy), registered as juce::<module> the way JUCE's own package does.
set(QUILLON_JUCE_MODULES_DIR "" CACHE PATH "The patched copy of JUCE's modules for Windows")
function(quillon_windows_juce_modules)
  file(GLOB support /usr/lib/*/cmake/JUCE-*/JUCEModuleSupport.cmake)
  if(NOT support)
    message(FATAL_ERROR "JUCE's CMake support (package juce-modules-source) is missing")
  endif()
  list(GET support 0 support)
  include(${support})
  foreach(module juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)
    juce_add_module(${QUILLON_JUCE_MODULES_DIR}/${module} ALIAS_NAMESPACE juce)
  endforeach()
endfunction()

# JUCE's image code with the cross-built libpng and libjpeg and mingw's zlib
# (Debian's JUCE carries none of its own).
set(QUILLON_JUCE_WINDOWS_DEFINITIONS
  JUCE_INCLUDE_ZLIB_CODE=0 JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0)
foreach(lib png16 jpeg)
  find_library(QUILLON_${lib}_STATIC NAMES lib${lib}.a)
endforeach()
set(QUILLON_JUCE_IMAGE_LIBRARIES ${QUILLON_png16_STATIC} ${QUILLON_jpeg_STATIC} ${QUILLON_z_STATIC})

# JUCE's binary-data target needs juceaide, a tool built for the build
# machine, which the cross-build has not: the same header and source are
# written here, at configure time (a few small files).
function(juce_add_binary_data target)
  cmake_parse_arguments(arg "" "" "SOURCES" ${ARGN})
  set(dir ${PROJECT_BINARY_DIR}/juce_binarydata_${target})
  set(header "#pragma once\n\nnamespace BinaryData\n{\n")
  set(source "#include \"BinaryData.h\"\n\nnamespace BinaryData\n{\n")
  foreach(file ${arg_SOURCES})
    get_filename_component(name ${file} NAME)
    string(MAKE_C_IDENTIFIER ${name} symbol)
    file(READ ${file} bytes HEX)
    string(LENGTH "${bytes}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(APPEND header "extern const char* ${symbol};\nconst int ${symbol}Size = ${size};\n")
    string(APPEND source "static const unsigned char ${symbol}Data[] = { ${bytes} };\n"
                         "const char* ${symbol} = reinterpret_cast<const char*>(${symbol}Data);\n")
  endforeach()
  # Rewritten only when changed: no rebuild after each configure.
  file(CONFIGURE OUTPUT ${dir}/BinaryData.h CONTENT "${header}}\n" @ONLY)
  file(CONFIGURE OUTPUT ${dir}/BinaryData.cpp CONTENT "${source}}\n" @ONLY)
  add_library(${target} STATIC ${dir}/BinaryData.cpp)
  target_include_directories(${target} INTERFACE ${dir})
endfunction()
