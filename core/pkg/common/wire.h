#pragma once
// The three replies as the lines the service writes back, line feed included.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common {

std::string Ok(std::string_view tp);
std::string Fail(std::string_view tp, std::string_view error);
std::string OkData(std::string_view tp, const nlohmann::ordered_json& value);

}  // namespace common
