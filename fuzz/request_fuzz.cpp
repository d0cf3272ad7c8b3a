// The control channel's request decoder: any line a client may send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pkg/common/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  common::Message m = common::Decode(line);
  (void)common::DecodeNewWorkerReq(m.Content);  // a value or a refusal, never a crash
  (void)common::DecodeText(m.Content);
  // What the host writes back must always encode.
  (void)common::EncodeReply(m.Tp, common::FailContent(m.Content));
  return 0;
}
