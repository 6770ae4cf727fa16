#include "report_json.h"

#include <cmath>

namespace modhost {

using json = nlohmann::ordered_json;

namespace {
json place_json(const cell_place& p) {
  return json{{"order", p.order},     {"pattern", p.pattern}, {"row", p.row},
              {"channel", p.channel}, {"command", p.command}, {"parameter", p.parameter}};
}

}  // namespace

nlohmann::ordered_json finding_json(const finding& f, bool verbose) {
  json j;
  j["kind"] = static_cast<uint32_t>(f.kind);
  j["kind_name"] = finding_kind_name(f.kind);
  j["effect"] = finding_effect_name(f.effect);
  if (f.cells.empty()) {
    for (const char* key : {"order", "pattern", "row", "channel", "command", "parameter"}) j[key] = nullptr;
  } else {
    j.update(place_json(f.cells.front()));
  }
  j["sample"] = f.sample ? json(*f.sample) : json(nullptr);
  j["count"] = f.count();
  j["message"] = finding_message(f);
  if (verbose && f.cells.size() > 1) {
    json cells = json::array();
    for (const cell_place& p : f.cells) {
      json cell = place_json(p);
      if (!p.detail.empty()) cell["detail"] = p.detail;
      cells.push_back(cell);
    }
    j["cells"] = cells;
  }
  return j;
}

double json_seconds(double seconds) { return std::round(seconds * 1000) / 1000 + 0.0; }

json error_json(std::span<const char* const> keys, const std::string& file, const std::string& error) {
  json j;
  for (const char* key : keys) j[key] = nullptr;
  j["file"] = file;
  j["error"] = error;
  return j;
}

}  // namespace modhost
