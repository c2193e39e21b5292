// Whatever the system writes reads back equal: randomised records through both writer forms and
// through the public readers and writers of each record.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "model/account.h"
#include "model/actual_holdings.h"
#include "model/fund.h"
#include "model/results.h"
#include "temp_data_dir.h"

namespace nuvek::model {
namespace {

// Produces deterministic pseudo-random values for every member type the records use, so a failing
// seed reproduces. All fill overloads draw from the one generator, so the order of calls fixes
// every later value.
class Random {
 public:
  explicit Random(uint64_t seed) : rng_(seed) {}

  // Starts from a value-initialised T and lets the matching fill overload overwrite it; records
  // recurse member by member through the overloads below.
  template <class T>
  T make() {
    T v{};
    fill(v);
    return v;
  }

  // Up to 11 characters, each of one of six kinds: control bytes, quote, backslash or slash
  // (characters a JSON writer must escape), two-, three- or four-byte UTF-8 sequences, and
  // printable ASCII.
  void fill(std::string& s) {
    s.clear();
    std::size_t n = rng_() % 12;
    for (std::size_t i = 0; i < n; ++i) {
      switch (rng_() % 6) {
        case 0:
          s += static_cast<char>(rng_() % 0x20);
          break;  // control characters
        case 1:
          s += "\"\\/"[rng_() % 3];
          break;
        case 2:
          append_code_point(s, 0x80 + static_cast<uint32_t>(rng_() % 0x780));
          break;
        case 3:
          append_code_point(s, 0x4E00 + static_cast<uint32_t>(rng_() % 0x5000));
          break;
        case 4:
          // 0x10000 plus at most 0xFFFFE stays at or below 0x10FFFE, so the four-byte form never
          // leaves the code point range.
          append_code_point(s, 0x10000 + static_cast<uint32_t>(rng_() % 0xFFFFF));
          break;
        default:
          s += static_cast<char>(0x20 + rng_() % 0x60);
      }
    }
  }
  void fill(double& v) {
    // One draw in four each: a fixed edge value, a shifted integer, a small mantissa scaled down
    // by up to 2^-29, or any finite bit pattern.
    switch (rng_() % 4) {
      case 0: {
        constexpr double specials[] = {
            0.0, -0.0, 5e-324, -2.2250738585072014e-308, 1.7976931348623157e308, 100000.0,
            0.1, 1e16, 1.5e-7};
        v = specials[rng_() % std::size(specials)];
        break;
      }
      case 1:
        v = static_cast<double>(static_cast<int64_t>(rng_()) >> (rng_() % 64));
        break;
      case 2:
        v = std::ldexp(static_cast<double>(rng_() % 1000000), -static_cast<int>(rng_() % 30));
        break;
      default:
        // Rerolled until finite, so NaN, which never compares equal to itself, and the infinities
        // never reach the writers.
        do {
          v = std::bit_cast<double>(static_cast<uint64_t>(rng_()));
        } while (!std::isfinite(v));
    }
  }
  // The arithmetic shift by 0 to 63 spreads magnitudes from the full range down to 0 or -1,
  // keeping the sign.
  void fill(int64_t& v) { v = static_cast<int64_t>(rng_()) >> (rng_() % 64); }
  void fill(uint64_t& v) { v = rng_() >> (rng_() % 64); }
  // Shifting by 32 to 63 leaves between 32 bits and 1 bit, so the value always fits uint32_t.
  void fill(uint32_t& v) { v = static_cast<uint32_t>(rng_() >> (32 + rng_() % 32)); }
  void fill(bool& v) { v = rng_() % 2; }
  template <class T>
  void fill(std::optional<T>& v) {
    // Empty one time in three; otherwise a fresh value is constructed in place and then filled.
    if (rng_() % 3 == 0) {
      v.reset();
    } else {
      fill(v.emplace());
    }
  }
  template <class T>
  void fill(std::vector<T>& v) {
    // Zero to three elements, so empty arrays come up often.
    v.resize(rng_() % 4);
    for (auto& e : v)
      fill(e);
  }
  // Applies fill to every member listed in the record's json::Describe fields, in the listed
  // order.
  template <json::Record T>
  void fill(T& v) {
    std::apply([&](const auto&... f) { (fill(v.*(f.member)), ...); }, json::Describe<T>::fields);
  }

 private:
  static void append_code_point(std::string& out, uint32_t cp) {
    // Surrogate code points cannot appear in UTF-8, so they are replaced by the first code point
    // after the surrogate range.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
    // The lead byte carries the top bits and each continuation byte six; for 0x4E2D the output is
    // 0xE4, then 0x80 | 0x38 = 0xB8, then the shared last byte 0x80 | 0x2D = 0xAD.
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }

  std::mt19937_64 rng_;
};

template <class T>
void expect_both_forms_read_back(const T& v) {
  // Each value goes through both the compact and the indented writer, and both texts must read
  // back.
  for (const std::string& text : {json::write_compact(v), json::write_indented(v)}) {
    T back{};
    std::string error;
    ASSERT_TRUE(json::read_text(text, back, error)) << error << "\n" << text;
    ASSERT_EQ(back, v) << text;
    // Same bits too: -0.0 and 0.0 compare equal but must survive as written.
    ASSERT_EQ(json::write_compact(back), json::write_compact(v));
  }
}

// Checks each record type alone and then as an array of that type.
template <class... T>
void round_trip_all(Random& random) {
  (expect_both_forms_read_back(random.make<T>()), ...);
  (expect_both_forms_read_back(random.make<std::vector<T>>()), ...);
}

TEST(RoundTrip, EveryRecordReadsBackFromBothWriterForms) {
  Random random(1);
  for (int i = 0; i < 300; ++i) {
    round_trip_all<PricePoint, FundSearchHistoryItem, NavPoint, FundListItem, FundRankItem,
                   UserPublic, UserMe, AuthResponse, PasswordResetCompleteResponse, ScoreBreakdown,
                   FundRankingRow, SimulationProjectSummary, SimulationHoldingView,
                   SimulationDashboardView, SimulationFundHistory, ActualHoldingView,
                   ActualHoldingStored, ActualHoldingsDocument>(random);
    // An ASSERT inside the helper leaves only the helper, so the loop stops here to keep one
    // failure from repeating across rounds.
    if (HasFatalFailure()) return;
  }
}

TEST(RoundTrip, PublicWritersFeedThePublicReaders) {
  Random random(2);
  for (int i = 0; i < 300; ++i) {
    auto auth = random.make<AuthResponse>();
    EXPECT_EQ(read_auth_response(write_auth_response_json(auth)), auth);
    auto reset = random.make<PasswordResetCompleteResponse>();
    EXPECT_EQ(
        read_password_reset_complete_response(write_password_reset_complete_response_json(reset)),
        reset);
    auto me = random.make<UserMe>();
    EXPECT_EQ(read_user_me(write_user_me_json(me)), me);

    auto index = random.make<std::vector<FundListItem>>();
    EXPECT_EQ(read_fund_index_answer(json::write_compact(index)), index);
    auto search = random.make<std::vector<FundSearchHistoryItem>>();
    EXPECT_EQ(read_fund_search_answer(json::write_indented(search)), search);

    auto metrics = random.make<ScoreBreakdown>();
    json::Writer w;
    write_metrics_field(w, metrics);
    std::string member = w.take();
    // The writer's output is a member, "name":value; everything after its first colon is the value
    // handed to the decoder.
    auto decoded = decode_metrics_arg(std::string_view(member).substr(member.find(':') + 1));
    ASSERT_TRUE(decoded) << decoded.error() << "\n" << member;
    EXPECT_EQ(*decoded, metrics);
  }
}

TEST(RoundTrip, SavedActualHoldingsLoadBackEqual) {
  test::TempDataDir dir;
  Random random(3);
  for (int i = 0; i < 30; ++i) {
    auto holdings = random.make<std::vector<ActualHoldingStored>>();
    // Each round saves a new list and expects exactly that list back, so rows left over from an
    // earlier round would fail the comparison.
    ASSERT_TRUE(save_actual_holdings(holdings));
    EXPECT_EQ(load_actual_holdings(), holdings);
  }
}

}  // namespace
}  // namespace nuvek::model
