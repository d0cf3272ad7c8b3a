#pragma once
// The one table through which every window shell reaches the backend:
// "components.<Object>.<Operation>" to a call taking the JSON array of the
// page's arguments and giving the JSON result.

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace components {

using Call = std::function<nlohmann::json(const nlohmann::json& args)>;

const std::map<std::string, Call>& Bindings();

/// The bound objects in bind order: App, Service, Client, Tunnel, P2P, Worker.
const std::vector<std::string>& BoundObjects();

/// Hands the window context to every bound object, in bind order.
void Startup(void* ctx);

}  // namespace components
