# Third-party libraries and tools, as targets for the LINKS of a component. tools/setup installs them all.

find_package(Threads REQUIRED)
find_package(BISON REQUIRED)
find_package(GTest CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# The distribution's interpreter, since the generators and test oracles use the distribution's modules.
find_program(PYTHON python3 HINTS /usr/bin REQUIRED)

# Each becomes PkgConfig::<name>.
foreach(module IN ITEMS libxxhash zlib libzstd expat libdrm libpng xcb xcb-shm xcb-dri3 xcb-present xcb-xfixes xcb-sync
               xshmfence x11 x11-xcb)
  pkg_check_modules(${module} REQUIRED QUIET IMPORTED_TARGET ${module})
endforeach()

find_program(LLVM_CONFIG llvm-config-19 REQUIRED)
execute_process(COMMAND "${LLVM_CONFIG}" --includedir OUTPUT_VARIABLE llvm_headers OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${LLVM_CONFIG}" --link-shared --libfiles OUTPUT_VARIABLE llvm_library
                OUTPUT_STRIP_TRAILING_WHITESPACE)
add_library(llvm INTERFACE IMPORTED)
target_include_directories(llvm INTERFACE "${llvm_headers}")
target_link_libraries(llvm INTERFACE "${llvm_library}")

# The hardware-sensor library has no pkg-config file.
find_library(SENSORS_LIBRARY sensors REQUIRED)
find_path(SENSORS_INCLUDE_DIR sensors/sensors.h REQUIRED)
add_library(sensors INTERFACE IMPORTED)
target_include_directories(sensors INTERFACE "${SENSORS_INCLUDE_DIR}")
target_link_libraries(sensors INTERFACE "${SENSORS_LIBRARY}")
