// Choosing configs by attribute, which EGL and GLX define alike: a table says how each attribute is matched.
#pragma once

#include <algorithm>
#include <map>
#include <span>

namespace brelind {

using attribute_map = std::map<int, int>;

enum class match { exact, at_least, mask, ignored };

struct config_criterion {
  int attribute;
  int default_value;
  match rule;
};

class config_filter {
 public:
  static constexpr int dont_care = -1;

  explicit config_filter(std::span<const config_criterion> criteria) : criteria_(criteria) {
    for (const config_criterion& criterion : criteria) wanted_[criterion.attribute] = criterion.default_value;
  }

  // False when the table has no such attribute.
  bool want(int attribute, int value) {
    const auto entry = wanted_.find(attribute);
    if (entry != wanted_.end()) entry->second = value;
    return entry != wanted_.end();
  }
  int wanted(int attribute) const { return wanted_.at(attribute); }

  bool accepts(const attribute_map& config) const {
    return std::ranges::all_of(criteria_, [&](const config_criterion& criterion) {
      const int value = wanted(criterion.attribute);
      if (value == dont_care || criterion.rule == match::ignored) return true;
      const int offered = config.at(criterion.attribute);
      if (criterion.rule == match::mask) return (offered & value) == value;
      return criterion.rule == match::exact ? offered == value : offered >= value;
    });
  }

  // The config's bits in those of the components that the request asks for. Both standards sort by it.
  int wanted_bits(const attribute_map& config, std::initializer_list<int> components) const {
    int bits = 0;
    for (int component : components)
      if (wanted(component) > 0) bits += config.at(component);
    return bits;
  }

 private:
  std::span<const config_criterion> criteria_;
  attribute_map wanted_;
};

}  // namespace brelind
