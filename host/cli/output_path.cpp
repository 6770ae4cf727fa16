#include "output_path.h"

namespace modhost {

std::string default_output(const std::string& input, const std::string& ending) {
  std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
  auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  if (base.empty() || base == "." || base == "..") base = "song";
  return base + ending;
}

}  // namespace modhost
