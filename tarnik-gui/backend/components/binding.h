#pragma once
// The one table through which every window shell reaches the backend:
// "components.<Object>.<Operation>" to a call taking the JSON array of the
// page's arguments and giving the JSON result.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace components {

/// The result, or why the page's arguments were refused (an argument of the
/// wrong JSON type); a shell answers the latter as a failed call.
using Call = std::function<support::Result<nlohmann::json>(const nlohmann::json& args)>;

struct Operation {
  Call call;
  /// Runs core (a service verb or `core cli`) and waits for it, which may
  /// take seconds: shells run such calls apart, so that the others never
  /// wait behind them.
  bool runsCore = false;
};

const std::map<std::string, Operation>& Bindings();

/// The bound objects in bind order: App, Service, Client, Tunnel, P2P, Worker.
const std::vector<std::string>& BoundObjects();

/// Hands the window context to every bound object, in bind order.
void Startup(void* ctx);

}  // namespace components
