#pragma once
// The three replies as the lines the service writes back, line feed included.

#include <string>
#include <string_view>

namespace common {

std::string Ok(std::string_view tp);
std::string Fail(std::string_view tp, std::string_view error);
/// `json` is the data as JSON text.
std::string OkData(std::string_view tp, std::string_view json);

}  // namespace common
