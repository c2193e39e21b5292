/*
 * Loads and saves the user's holdings list as one JSON file in the data folder, an object whose
 * holdings key holds the list. Both paths create the data folder first, and saving replaces the
 * whole file through write_text_file.
 */
#include "model/actual_holdings.h"

#include "model/data_dir.h"
#include "model/files.h"

namespace nuvek::model {

Result<std::filesystem::path> actual_holdings_path() {
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  return *dir / "actual_holdings.json";
}

Result<std::vector<ActualHoldingStored>> load_actual_holdings() {
  // Creating the folder here also clears the stale temporaries of earlier interrupted writes
  // before the file is looked at.
  if (auto dir = create_data_dir(); !dir) return fail(dir.error());
  auto file = actual_holdings_path();
  if (!file) return fail(file.error());
  // A missing file gives the empty list, but a file that exists and cannot be read or parsed is an
  // error.
  if (!path_exists(*file)) return std::vector<ActualHoldingStored>{};
  auto text = read_text_file(*file);
  if (!text) return fail(text.error());
  ActualHoldingsDocument document;
  std::string error;
  if (!json::read_text(*text, document, error)) {
    return fail("failed to parse " + display(*file) + ": " + error);
  }
  return std::move(document.holdings);
}

Status save_actual_holdings(const std::vector<ActualHoldingStored>& holdings) {
  if (auto dir = create_data_dir(); !dir) return fail(dir.error());
  auto file = actual_holdings_path();
  if (!file) return fail(file.error());
  // A sum that is not finite would be written as null, and the file would never load again.
  std::string field;
  if (!json::all_finite(holdings, field)) {
    return fail("failed to serialize actual holdings json: holdings" + field +
                " is not a finite number");
  }
  json::Writer w(true);
  // The list is wrapped under the key holdings, the shape that load reads back into an
  // ActualHoldingsDocument.
  w.begin_object();
  w.key("holdings");
  json::write_value(w, holdings);
  w.end_object();
  return write_text_file(*file, w.str());
}

}  // namespace nuvek::model
