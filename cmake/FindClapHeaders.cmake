# The CLAP plug-in interface: plain C headers. Debian ships them in dpf-source, under
# /usr/share/dpf/distrho/src/clap; they are used from there, never copied in.
#
# Defines ClapHeaders_FOUND, ClapHeaders_INCLUDE_DIR, ClapHeaders_VERSION and the
# interface target ClapHeaders::ClapHeaders.

find_path(ClapHeaders_INCLUDE_DIR
    NAMES clap/entry.h clap/ext/params.h
    HINTS /usr/share/dpf/distrho/src
    DOC "the folder that holds clap/entry.h")

if(ClapHeaders_INCLUDE_DIR AND EXISTS "${ClapHeaders_INCLUDE_DIR}/clap/version.h")
    file(STRINGS "${ClapHeaders_INCLUDE_DIR}/clap/version.h" _clap_version_lines
        REGEX "#define CLAP_VERSION_(MAJOR|MINOR|REVISION)")
    foreach(_part MAJOR MINOR REVISION)
        string(REGEX REPLACE ".*CLAP_VERSION_${_part} *\\(\\(uint32_t\\)([0-9]+)\\).*" "\\1" _clap_${_part} "${_clap_version_lines}")
    endforeach()
    set(ClapHeaders_VERSION "${_clap_MAJOR}.${_clap_MINOR}.${_clap_REVISION}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ClapHeaders
    REQUIRED_VARS ClapHeaders_INCLUDE_DIR
    VERSION_VAR ClapHeaders_VERSION)

if(ClapHeaders_FOUND AND NOT TARGET ClapHeaders::ClapHeaders)
    add_library(ClapHeaders::ClapHeaders INTERFACE IMPORTED)
    set_target_properties(ClapHeaders::ClapHeaders PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ClapHeaders_INCLUDE_DIR}")
endif()

mark_as_advanced(ClapHeaders_INCLUDE_DIR)
