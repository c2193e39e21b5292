// The cache key's hash: the generic SipHash against the reference vectors, and the fund index's
// variant (1-3, zero keys, a closing 0xFF) against values from an independent implementation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/fund.h"

namespace nuvek::server {
namespace {

std::string bytes_up_to(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += static_cast<char>(i);
  return s;
}

TEST(SipHash, MatchesTheReferenceVectorsOf24) {
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    int length;
    uint64_t hash;
  };
  // Message i is the bytes 0, 1, ..., i-1; lengths around the 8-byte block boundary.
  const Case cases[] = {{0, 0x726fdb47dd0e0e31ULL},
                        {8, 0x93f5f5799a932462ULL},
                        {15, 0xa129ca6149be45e5ULL},
                        {63, 0x958a324ceb064572ULL}};
  for (const Case& c : cases)
    EXPECT_EQ(siphash(2, 4, k0, k1, bytes_up_to(c.length)), c.hash) << c.length;
}

TEST(SipHash, FundIndexTokenHashIsSipHash13OfTheTokenAndFF) {
  EXPECT_EQ(fund_index_token_hash(""), 0x30406ea523c53defULL);
  EXPECT_EQ(fund_index_token_hash("token-a"), 0x7a7bb7ae011e2f2bULL);
  EXPECT_EQ(fund_index_token_hash("中"), 0x44672c4c749e96b3ULL);
  EXPECT_EQ(fund_index_token_hash("token-a"), siphash(1, 3, 0, 0, "token-a\xff"));
  EXPECT_NE(fund_index_token_hash("token-a"), fund_index_token_hash("token-b"));
}

}  // namespace
}  // namespace nuvek::server
