// A build without compiled pages: every shell answers that they are missing.
#include "tarnik-gui/shell/assets.h"

namespace shell {

std::optional<Asset> FindAsset(std::string_view) { return std::nullopt; }
bool HavePages() { return false; }

}  // namespace shell
