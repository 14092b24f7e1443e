// Deferred<T>: a value computed on its first successful evaluation and then kept.
// Copies of a Deferred share one state, so every consumer of an image's pixels triggers at most
// one decoding. Not thread-safe: one input file is converted on one thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quarl {

template <class T>
class Deferred {
 public:
  using value_type = T;

  /// Stores the producing function; nothing runs.
  explicit Deferred(std::function<T()> thunk)
      : state_(std::make_shared<State>(State{std::move(thunk), std::nullopt})) {}

  /// Evaluates on the first call and returns the very stored object on every later call.
  /// A producing function that throws leaves the value unevaluated; the next call runs it again.
  const T& operator()() const {
    if (!state_->result) state_->result.emplace(state_->thunk());
    return *state_->result;
  }

  /// Whether the value has been computed and stored.
  bool evaluated() const noexcept { return state_->result.has_value(); }

  /// A Deferred whose evaluation yields `value` unchanged.
  static Deferred pure(T value) {
    Deferred deferred([]() -> T { throw std::logic_error("pure value evaluated twice"); });
    deferred.state_->result.emplace(std::move(value));
    return deferred;
  }

  /// Evaluates `outer`, then the Deferred it yields, and yields the inner value.
  static Deferred join(const Deferred<Deferred<T>>& outer) {
    return Deferred([outer]() -> T { return outer()(); });
  }

  /// A new Deferred yielding `f(value)`; `f` receives the stored object itself.
  template <class F>
  auto map(F f) const -> Deferred<std::invoke_result_t<F&, const T&>> {
    using U = std::invoke_result_t<F&, const T&>;
    return Deferred<U>([self = *this, f = std::move(f)]() mutable -> U { return f(self()); });
  }

  /// `functions` yields a function; the new Deferred evaluates it first, then this one, and yields
  /// the function applied to this one's value.
  template <class F>
  auto apply(const Deferred<F>& functions) const
      -> Deferred<std::invoke_result_t<const F&, const T&>> {
    using U = std::invoke_result_t<const F&, const T&>;
    return Deferred<U>([self = *this, functions]() -> U {
      const F& function = functions();
      return function(self());
    });
  }

  /// `f` maps this one's value to a Deferred; the new Deferred yields that Deferred's value.
  template <class F>
  auto bind(F f) const -> Deferred<typename std::invoke_result_t<F&, const T&>::value_type> {
    using U = typename std::invoke_result_t<F&, const T&>::value_type;
    return Deferred<U>([self = *this, f = std::move(f)]() mutable -> U { return f(self())(); });
  }

  /// Whether two handles share one state (the "same Deferred").
  bool same_as(const Deferred& other) const noexcept { return state_ == other.state_; }

 private:
  struct State {
    std::function<T()> thunk;
    std::optional<T> result;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quarl
