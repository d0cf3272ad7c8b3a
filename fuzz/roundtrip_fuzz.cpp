// The definition writer: any values it is given read back identical.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/utf8.h"
#include "support/definition/definition.h"

namespace {

// The input as fields separated by NUL bytes: dir, binary, log file, then
// env entries and arguments alternating; the first byte's low bit is enable.
definition::Definition fromBytes(std::string_view in) {
  definition::Definition def;
  if (!in.empty()) {
    def.Enable = (static_cast<unsigned char>(in[0]) & 1) != 0;
    in.remove_prefix(1);
  }
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= in.size();) {
    std::size_t end = in.find('\0', at);
    if (end == std::string_view::npos) end = in.size();
    fields.emplace_back(in.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == 0)
      def.Dir = fields[i];
    else if (i == 1)
      def.Binary = fields[i];
    else if (i == 2)
      def.LogFile = fields[i];
    else if (i % 2 == 1)
      def.Env.push_back(fields[i]);
    else
      def.Args.push_back(fields[i]);
  }
  return def;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const definition::Definition def = fromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fuzz::ValidUtf8(def)) return 0;
  auto back = definition::Unmarshal(definition::Marshal(def));
  if (!back || !(*back == def)) __builtin_trap();
  return 0;
}
