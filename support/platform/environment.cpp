#include "support/platform/process.h"

#include <algorithm>

namespace platform {

// Later entries win, as the launcher would see them.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    std::string name = EnvName(*it);
    bool seen =
        std::any_of(out.begin(), out.end(), [&](const std::string& kept) { return SameEnvName(EnvName(kept), name); });
    if (!seen) out.push_back(*it);
  }
  return {out.rbegin(), out.rend()};
}

}  // namespace platform
