#include "util/text/parse_number.h"

#include <clocale>
#include <cstdlib>

namespace brelind {
namespace {

// The C library keeps the "C" locale in static storage: making it cannot fail, and there is nothing to free.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

}  // namespace

double strtod_c_locale(const char* text, char** end) { return strtod_l(text, end, c_locale()); }

float strtof_c_locale(const char* text, char** end) { return strtof_l(text, end, c_locale()); }

}  // namespace brelind
