/*
 * Checks creation_time, which turns an instant into a default project name and a local timestamp
 * with UTC offset, under several time zones. LocalZone sets TZ and reloads the process time zone
 * for one loop pass, then restores the earlier value when it is destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "simulation/projects.h"

namespace nuvek::sim {
namespace {

using namespace std::chrono;

// Sets TZ for one test and restores it afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Kept as an optional because TZ may not be set at all.
    old_ = platform::get_env("TZ");
    platform::set_env("TZ", tz);
    platform::reload_time_zone();
  }
  ~LocalZone() {
    platform::set_env("TZ", old_);
    platform::reload_time_zone();
  }

 private:
  std::optional<std::string> old_;
};

TEST(CreationTime, LocalStampWithOffsetAndFewestFractionDigits) {
  // 14:30 UTC on 2024-03-05. The name uses local month, day, hour and minute, and the fraction of
  // a second uses as few digits as it needs: 3, 6 or 9. POSIX TZ strings reverse the sign, so
  // CST-8 is +08:00 and EST5 is -05:00.
  const sys_seconds at = sys_days{2024y / 3 / 5} + 14h + 30min;
  struct Case {
    const char* tz;
    nanoseconds extra;
    const char* name;
    const char* stamp;
  } cases[] = {
      {"UTC0", 0ns, "模拟组合 03051430", "2024-03-05T14:30:00+00:00"},
      {"UTC0", 123ms, "模拟组合 03051430", "2024-03-05T14:30:00.123+00:00"},
      {"UTC0", 123'456us, "模拟组合 03051430", "2024-03-05T14:30:00.123456+00:00"},
      {"UTC0", 1ns, "模拟组合 03051430", "2024-03-05T14:30:00.000000001+00:00"},
      {"CST-8", 0ns, "模拟组合 03052230", "2024-03-05T22:30:00+08:00"},
      {"EST5", 10ms, "模拟组合 03050930", "2024-03-05T09:30:00.010-05:00"},
      {"IST-5:30", 0ns, "模拟组合 03052000", "2024-03-05T20:00:00+05:30"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so each case's zone is undone before the next one is set.
    LocalZone zone(c.tz);
    auto t = creation_time(system_clock::time_point(
        duration_cast<system_clock::duration>(at.time_since_epoch() + c.extra)));
    EXPECT_EQ(t.default_name, c.name) << c.tz;
    EXPECT_EQ(t.created_at, c.stamp) << c.tz;
  }
}

}  // namespace
}  // namespace nuvek::sim
