# Header-only libraries from the host's Debian packages, found through their CMake configuration.
# A cross build (Windows) takes the host's package too, which the cross toolchain's find root
# hides, and sees its headers through a folder that holds them alone: the host's C library headers
# beside them in /usr/include must stay out of the cross compiler.
#   halvex_header_only(PACKAGE TARGET SUBDIR VERSION): find_package(PACKAGE VERSION) for TARGET,
#   whose headers are under SUBDIR ("nlohmann", "CLI") of its include directory; an empty SUBDIR
#   for an include directory that holds the package's headers alone (utfcpp's).
function(halvex_header_only package target subdir version)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(${package} ${version} CONFIG REQUIRED)
    return()
  endif()
  # Debian puts some of them (utfcpp's) under the host's multiarch folder, which a cross build's
  # own architecture does not name.
  find_package(${package} ${version} CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH
               PATHS /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)
  if(subdir STREQUAL "")
    return()
  endif()
  get_target_property(host_include ${target} INTERFACE_INCLUDE_DIRECTORIES)
  find_path(${package}_HOST_INCLUDE ${subdir} PATHS ${host_include} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(alone ${CMAKE_BINARY_DIR}/host-headers/${package})
  file(MAKE_DIRECTORY ${alone})
  file(CREATE_LINK ${${package}_HOST_INCLUDE}/${subdir} ${alone}/${subdir} SYMBOLIC)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${alone})
endfunction()
