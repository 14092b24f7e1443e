// A visitor made of several lambdas, one per alternative of a variant.
#pragma once

namespace quarl {

/// Inherits the call operators of every lambda it is built from.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace quarl
