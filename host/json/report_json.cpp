/*
 * Builds the JSON pieces that reports share: findings, file names, rounded times and the object
 * for a failed read. The json type is nlohmann's ordered one, so keys come out in the order they
 * are first assigned. put_file_name asks is_utf8 whether a name can stand as text alone, and
 * error_json goes through it, so failed songs name their file the same way.
 */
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
    // The same six keys as place_json, in its order, so a finding without cells has the same
    // shape.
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

// -0.0002 rounds to -0.0, and adding 0.0 makes that 0.0.
double json_seconds(double seconds) { return std::round(seconds * 1000) / 1000 + 0.0; }

bool is_utf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t more = 0;
    uint32_t low = 0;  // the least code point of that length: no overlong forms
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 could only begin overlong forms, so they fall to the last branch with stray
      // continuation bytes.
      more = 1, low = 0x80, code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, low = 0x800, code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, low = 0x10000, code = c & 0x07u;
    } else {
      return false;
    }
    // Must come before the loop reads p[i + k]: with E2 82 alone, 0 + 2 >= 2 ends here.
    if (i + more >= n) return false;  // the character runs past the end
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0u) != 0x80u) return false;
      code = code << 6 | (p[i + k] & 0x3Fu);
    }
    // E0 80 80 decodes to 0, below 0x800; ED A0 80 gives the surrogate D800.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

void put_file_name(json& j, const std::string& key, const std::string& name) {
  // The raw bytes are stored; U+FFFD appears only when dumping with nlohmann's replace handler, as
  // its default one throws.
  j[key] = name;
  if (is_utf8(name)) {
    j[key + "_bytes"] = nullptr;
    return;
  }
  static const char digits[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : name) {
    // Where char is signed, FF would be negative and give a wrong digit index.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '%') {
      escaped += c;
    } else {
      escaped += '%';
      escaped += digits[b >> 4];
      escaped += digits[b & 15];
    }
  }
  j[key + "_bytes"] = escaped;
}

json error_json(std::span<const char* const> keys, const std::string& file, const std::string& error) {
  json j;
  // Nulls first fix the key order; the assignments below then replace values in place.
  for (const char* key : keys) j[key] = nullptr;
  put_file_name(j, "file", file);
  j["error"] = error;
  return j;
}

}  // namespace modhost
