/*
 * Ends each encoded reply with a line feed. Ok and Fail send a JSON string, OkData its JSON text
 * as given.
 */
#include "core/pkg/common/wire.h"

#include "core/pkg/common/message.h"

namespace common {

std::string Ok(std::string_view tp) { return EncodeReply(tp, OkContent()) + "\n"; }

std::string Fail(std::string_view tp, std::string_view error) { return EncodeReply(tp, FailContent(error)) + "\n"; }

std::string OkData(std::string_view tp, std::string_view json) { return EncodeReply(tp, json) + "\n"; }

}  // namespace common
