/*
 * Three plain records with defaulted equality, each given a Describe specialization that names it
 * and lists its JSON keys with member pointers. The list order is the element order of the array
 * form, and also the order in which missing fields are reported.
 */
#pragma once
// Small records for the codec tests: a pair, one field of every kind, and no fields at all.
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace nuvek::json::samples {

struct Point {
  std::string date;
  double nav = 0;
  bool operator==(const Point&) const = default;
};

struct Sample {
  std::string name;
  std::optional<std::string> note;
  double value = 0;
  int64_t count = 0;
  // This initializer, 3, is the value a read leaves when level is omitted.
  uint32_t level = 3;
  std::vector<Point> points;
  bool operator==(const Sample&) const = default;
};

struct Empty {
  bool operator==(const Empty&) const = default;
};

}  // namespace nuvek::json::samples

template <>
struct nuvek::json::Describe<nuvek::json::samples::Point> {
  using T = nuvek::json::samples::Point;
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::make_tuple(field("date", &T::date), field("nav", &T::nav));
};

template <>
struct nuvek::json::Describe<nuvek::json::samples::Sample> {
  using T = nuvek::json::samples::Sample;
  static constexpr std::string_view name = "Sample";
  // Level and points are declared with defaulted, which lets them be left out while keeping their
  // initializers.
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("note", &T::note), field("value", &T::value),
      field("count", &T::count), defaulted("level", &T::level), defaulted("points", &T::points));
};

template <>
struct nuvek::json::Describe<nuvek::json::samples::Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr auto fields = std::make_tuple();
};
