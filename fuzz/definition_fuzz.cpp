// The definition loader: any bytes found in a definition file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/utf8.h"
#include "support/definition/definition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto def = definition::Unmarshal(std::string_view(reinterpret_cast<const char*>(data), size));
  // Whatever was read writes back to a definition that reads the same.
  if (def && fuzz::ValidUtf8(*def)) {
    auto again = definition::Unmarshal(definition::Marshal(*def));
    if (!again || !(*again == *def)) __builtin_trap();
  }
  return 0;
}
