#pragma once
// Settings of the fund service client for one test, put back after it.
//
//   LimitsScope limits({.stall_timeout = std::chrono::seconds(1)});
//   EndpointScope endpoint(dripping.origin());   // trusting the test servers' CA
#include <gtest/gtest.h>

#include <string>

#include "https_server.h"
#include "server/http.h"

namespace nuvek::test {

// Client bounds for one test, put back after it.
class LimitsScope {
 public:
  explicit LimitsScope(const server::HttpLimits& limits) : before_(server::http_limits()) {
    server::set_http_limits(limits);
  }
  ~LimitsScope() { server::set_http_limits(before_); }

 private:
  server::HttpLimits before_;
};

// Points the fund service client at `origin` for one test.
class EndpointScope {
 public:
  explicit EndpointScope(const std::string& origin) : before_(server::service_endpoint()) {
    EXPECT_TRUE(server::set_service_endpoint(origin, HttpsServer::ca_file()));
  }
  ~EndpointScope() { (void)server::set_service_endpoint(before_.origin, before_.ca_file); }

 private:
  server::ServiceEndpoint before_;
};

}  // namespace nuvek::test
