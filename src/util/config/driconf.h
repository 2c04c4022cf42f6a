// Driver options. Each has a default from its table, which XML configuration files can override for a driver, device,
// application or engine, and which an environment variable of the option's own name overrides above all.
// A faulty file never fails a call; LIBGL_DEBUG shows the warnings. A finished cache is only read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/config/option_description.h"
#include "util/containers/hash_table.h"

namespace brelind {

// The option's type says which member counts.
struct driconf_option_value {
  double number = 0;
  std::string string;
};

struct driconf_option_info {
  driconf_option_type type = driconf_option_type::section;
  driconf_option_value value;
};

struct driconf_option_cache {
  hash_table<std::string, driconf_option_info> options;
};

// What the elements of a configuration file are matched against. An empty kernel driver or device name matches no
// element that asks for one.
struct driconf_target {
  int32_t screen = 0;
  std::string_view driver_name = {};
  std::string_view kernel_driver_name = {};
  std::string_view device_name = {};
  std::string_view application_name = {};
  uint32_t application_version = 0;
  std::string_view engine_name = {};
  uint32_t engine_version = 0;
};

// The defaults, with the environment applied. A later row replaces an earlier one of the same name, which is how a
// driver's own rows override the common ones.
driconf_option_cache driconf_parse_option_info(std::span<const driconf_option_description> rows,
                                               std::span<const driconf_option_description> driver_rows = {});

// `defaults` with the system's and then the user's configuration files applied.
driconf_option_cache driconf_parse_config_files(const driconf_option_cache& defaults, const driconf_target& target);

bool driconf_check_option(const driconf_option_cache& cache, std::string_view name, driconf_option_type type);

// An option that does not exist reads as false, zero or null. Enumerations are read as integers.
bool driconf_query_bool(const driconf_option_cache& cache, std::string_view name);
int32_t driconf_query_int(const driconf_option_cache& cache, std::string_view name);
float driconf_query_float(const driconf_option_cache& cache, std::string_view name);
const char* driconf_query_string(const driconf_option_cache& cache, std::string_view name);

}  // namespace brelind
