#pragma once
// One visitor from several lambdas, for std::visit over a variant.

namespace support {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace support
