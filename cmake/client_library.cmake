# brelind_client_library(<name> <version> EXPORTS <component>...)
#
# Links lib<name>.so.<version>, which exports the public functions of the components and finds libbrelind.so beside
# itself. A program that links the target gets the components' headers.
function(brelind_client_library name version)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXPORTS")
  set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(CONFIGURE OUTPUT "${empty}" CONTENT "")
  add_library(${name} SHARED "${empty}")
  set_target_properties(${name} PROPERTIES SOVERSION ${version})
  foreach(component IN LISTS arg_EXPORTS)
    target_link_libraries(${name} PRIVATE ${component})
    target_link_options(${name} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${component}>,--no-whole-archive")
    target_include_directories(${name} INTERFACE "$<TARGET_PROPERTY:${component},INTERFACE_INCLUDE_DIRECTORIES>")
  endforeach()
  target_link_libraries(${name} PRIVATE brelind)
  # Threads keep destructors that point into the library, so it must stay loaded.
  target_link_options(${name} PRIVATE LINKER:-z,nodelete LINKER:-Bsymbolic-functions
                      "LINKER:--version-script,${PROJECT_SOURCE_DIR}/providers/exports.map")
endfunction()
