#pragma once
// The script that gives the page its bindings: window.tarnik.<package>.<Object>.<Operation>(...)
// returning a promise, and window.runtime.{WindowReload, WindowMinimise, Quit}.

#include <string>
#include <string_view>

namespace shell {

/// `transport` is a JS expression for an object with invoke(name, args) →
/// Promise and runtime(op) → Promise; every shell brings its own.
std::string BridgeScript(std::string_view transport);

}  // namespace shell
