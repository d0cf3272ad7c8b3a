// The manager's configuration reader: any bytes found in data/config.yaml.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnik-gui/backend/configs/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cfg = configs::Unmarshal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (cfg) (void)configs::Marshal(*cfg);
  return 0;
}
