/*
 * Turns the front end's answer records into compact JSON and decodes the `metrics` command
 * argument. Each `_json` function reserves its writer from a rough per-record size before writing,
 * then takes the text. Arrays go through one shared helper that writes each element with
 * json::write_value. Ranking rows are read into a local vector before they are stored, and are
 * written through rows(), so rows held in the cache are written as well.
 */
#include "model/results.h"

namespace nuvek::model {
namespace {

// Rough sizes of one written record, so that large answers grow their buffer once.
constexpr std::size_t row_bytes = 320;
// Applied to summaries, holdings, trade records, snapshots and actual-holding rows. Ranking rows
// use `row_bytes`.
constexpr std::size_t record_bytes = 256;

// The brackets, with each item written by its own Describe table.
template <class T>
void write_array(json::Writer& w, std::span<const T> items) {
  w.begin_array();
  for (const auto& item : items)
    json::write_value(w, item);
  w.end_array();
}

// `date` points at the member holding the date, which is `date` on PricePoint and `trade_date` on
// NavPoint; either way the output key is "date".
template <class P>
void write_points(json::Writer& w, std::span<const P> points, std::string P::*date) {
  w.key("points");
  w.begin_array();
  for (const auto& p : points) {
    w.begin_object();
    w.key("date");
    w.string(p.*date);
    w.key("nav");
    w.number(p.nav);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// `rows` is only assigned after the whole read succeeds, so a failed read leaves it as it was.
// Assigning a vector goes through the converting constructor, which drops any shared handle.
bool read_value(json::Reader& r, RankingRows& rows) {
  std::vector<FundRankingRow> read;
  if (!json::read_value(r, read)) return false;
  rows = std::move(read);
  return true;
}

void write_value(json::Writer& w, const RankingRows& rows) {
  write_ranking_rows(w, rows.rows());
}

void write_ranking_rows(json::Writer& w, std::span<const FundRankingRow> rows) {
  write_array(w, rows);
}

std::string write_ranking_rows_json(std::span<const FundRankingRow> rows) {
  json::Writer w;
  // The +2 covers the brackets. For example, 100 rows reserve 100 × 320 + 2 = 32002 bytes.
  w.reserve(rows.size() * row_bytes + 2);
  write_ranking_rows(w, rows);
  return w.take();
}

void write_metrics_field(json::Writer& w, const ScoreBreakdown& metrics) {
  w.key("metrics");
  json::write_value(w, metrics);
}

void write_project_summary(json::Writer& w, const SimulationProjectSummary& summary) {
  json::write_value(w, summary);
}

std::string write_project_summary_json(const SimulationProjectSummary& summary) {
  return json::write_compact(summary);
}

std::string write_project_summaries_json(std::span<const SimulationProjectSummary> summaries) {
  json::Writer w;
  w.reserve(summaries.size() * record_bytes + 2);
  write_array(w, summaries);
  return w.take();
}

void write_simulation_dashboard(json::Writer& w, const SimulationDashboardView& dashboard) {
  json::write_value(w, dashboard);
}

std::string write_simulation_dashboard_json(const SimulationDashboardView& dashboard) {
  json::Writer w;
  // 1024 bytes for the dashboard's scalar members, plus a per-record size for each list.
  w.reserve(1024 + dashboard.rankings.size() * row_bytes +
            (dashboard.holdings.size() + dashboard.trade_history.size() +
             dashboard.asset_snapshots.size()) *
                record_bytes);
  write_simulation_dashboard(w, dashboard);
  return w.take();
}

void write_asset_snapshots_field(json::Writer& w,
                                 std::span<const SimulationAssetSnapshot> snapshots) {
  w.key("asset_snapshots");
  write_array(w, snapshots);
}

void write_points_field(json::Writer& w, std::span<const PricePoint> points) {
  write_points(w, points, &PricePoint::date);
}

void write_points_field(json::Writer& w, std::span<const NavPoint> points) {
  write_points(w, points, &NavPoint::trade_date);
}

std::string write_fund_history_json(const SimulationFundHistory& history) {
  json::Writer w;
  // 256 bytes for the code and metrics, then about 40 bytes per {"date", "nav"} point.
  w.reserve(256 + history.points.size() * 40);
  json::write_value(w, history);
  return w.take();
}

std::string write_actual_holding_rows_json(std::span<const ActualHoldingView> rows) {
  json::Writer w;
  w.reserve(rows.size() * record_bytes + 2);
  write_array(w, rows);
  return w.take();
}

Result<std::optional<ScoreBreakdown>> decode_metrics_arg(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  json::Reader r(*raw, json::Mode::argument);
  // A bare null that ends the input gives none.
  if (r.take_null() && r.finish()) return std::nullopt;
  std::optional<ScoreBreakdown> metrics;
  // Otherwise, while the reader has no error, the text must hold one ScoreBreakdown followed by
  // nothing else. Any failure returns the reader's error.
  if (r.ok() && json::read_value(r, metrics.emplace()) && r.finish()) return metrics;
  return fail(r.error());
}

}  // namespace nuvek::model
