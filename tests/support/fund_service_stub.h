#pragma once
// The fund endpoints of the service on top of an HttpsServer, answering from funds set up in code:
//
//   HttpsServer server;
//   FundServiceStub service(server);
//   service.fund("000001", "Alpha", {{"2024-03-01", 1.0}, {"2024-03-04", 1.1}});
//   service.index({{"000001", "Alpha", 0.9}});      // code, name, total score
//   service.fail("search", 500);                    // or "index", "history"
//   service.searches();                             // the codes of every fund search, in order
//   service.hold_searches();                        // searches wait until release_searches()
//   service.wait_for_held_search();                 // one is waiting now
//
// The search answers the known codes in the order asked (unknown ones left out); the history
// answers the points dated on or before the `end` query; the rank history answers [].
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "https_server.h"
#include "model/fund.h"

namespace nuvek::test {

struct IndexEntry {
  std::string code;
  std::string name;
  double score = 0;
};

class FundServiceStub {
 public:
  explicit FundServiceStub(HttpsServer& server);
  ~FundServiceStub();
  FundServiceStub(const FundServiceStub&) = delete;
  FundServiceStub& operator=(const FundServiceStub&) = delete;

  void fund(std::string code, std::string name, std::vector<model::PricePoint> history);
  void index(std::vector<IndexEntry> entries);
  // Answers every later request of that kind with the status and an empty body; 0 heals it.
  void fail(const std::string& kind, int status);

  // Fund searches wait before they are answered until release_searches() (or the destructor).
  void hold_searches();
  void release_searches();
  // Whether a held search arrived within 30 s.
  bool wait_for_held_search();

  std::vector<std::vector<std::string>> searches() const;
  // Requests whose path starts with `prefix` and ends with `suffix`.
  std::size_t count(const std::string& prefix, const std::string& suffix = "") const;

 private:
  Reply answer(const Received& r);

  HttpsServer& server_;
  mutable std::mutex mutex_;
  std::vector<model::FundSearchHistoryItem> funds_;
  std::vector<model::FundListItem> index_;
  int search_status_ = 0;
  int index_status_ = 0;
  int history_status_ = 0;

  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace nuvek::test
