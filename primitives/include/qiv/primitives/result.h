// Result<T, E>: the value of an operation that can fail in an expected way.
//
// Errors between layers are values, never exceptions: every concern has its own small error
// type (JsonError, VerifyError, QueueError, AnchorError...) and returns it in a Result. The
// only exception type is qiv::Fault (fault.h), for broken invariants.
//
//   Result<int, ParseError> ParseCount(std::string_view text);
//   auto count = ParseCount(text);
//   if (!count.ok()) return Err(count.error());
//   Use(*count);
//
// A Result is a plain value type; it is as thread-safe as the T and E it holds.
//
// A T or E whose destructor may throw (an owning handle whose release may be where the thread
// library ends the thread, with a forced unwind) is destroyed by Result's own destructor, which
// lets the exception pass: std::variant and std::optional, which hold the value, would destroy
// it inside a noexcept destructor, where any exception ends the process. Such a type must
// leave nothing that can throw behind in an object it was moved from.
#ifndef QIV_PRIMITIVES_RESULT_H_
#define QIV_PRIMITIVES_RESULT_H_

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qiv {

// Wraps an error so that Result's constructor can tell it from a value, even when T and E
// are the same type.
template <typename E>
struct ErrValue {
  E error;
};

template <typename E>
ErrValue<std::decay_t<E>> Err(E&& error) {
  return ErrValue<std::decay_t<E>>{std::forward<E>(error)};
}

namespace internal {

// Storage of Result<T, E>: a variant, destroyed as it destroys itself when T and E cannot
// throw from their destructors.
template <typename T, typename E,
          bool =
              std::conjunction_v<std::is_nothrow_destructible<T>, std::is_nothrow_destructible<E>>>
struct EitherStorage {
  template <std::size_t I, typename A>
  EitherStorage(std::in_place_index_t<I> index, A&& arg) : v(index, std::forward<A>(arg)) {}
  std::variant<T, E> v;
};

// ...and otherwise: the held object is moved out and destroyed here, where an exception from
// its destructor passes; the variant then destroys only what was moved from.
template <typename T, typename E>
struct EitherStorage<T, E, false> {
  template <std::size_t I, typename A>
  EitherStorage(std::in_place_index_t<I> index, A&& arg) : v(index, std::forward<A>(arg)) {}
  EitherStorage(const EitherStorage&) = default;
  EitherStorage(EitherStorage&&) = default;
  EitherStorage& operator=(const EitherStorage&) = default;
  EitherStorage& operator=(EitherStorage&&) = default;
  ~EitherStorage() noexcept(false) {
    if constexpr (!std::is_nothrow_destructible_v<T>) {
      if (v.index() == 0) T gone(std::get<0>(std::move(v)));
    }
    if constexpr (!std::is_nothrow_destructible_v<E>) {
      if (v.index() == 1) E gone(std::get<1>(std::move(v)));
    }
  }
  std::variant<T, E> v;
};

// Storage of Result<void, E>, on the same terms.
template <typename E, bool = std::is_nothrow_destructible_v<E>>
struct ErrorStorage {
  std::optional<E> e;
};

template <typename E>
struct ErrorStorage<E, false> {
  ErrorStorage() = default;
  explicit ErrorStorage(E error) : e(std::move(error)) {}
  ErrorStorage(const ErrorStorage&) = default;
  ErrorStorage(ErrorStorage&&) = default;
  ErrorStorage& operator=(const ErrorStorage&) = default;
  ErrorStorage& operator=(ErrorStorage&&) = default;
  ~ErrorStorage() noexcept(false) {
    if (e.has_value()) E gone(std::move(*e));
  }
  std::optional<E> e;
};

}  // namespace internal

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : s_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <typename F, typename = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(ErrValue<F> err) : s_(std::in_place_index<1>, E(std::move(err.error))) {}  // NOLINT

  bool ok() const { return s_.v.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(s_.v); }
  const T& value() const& { return std::get<0>(s_.v); }
  T&& value() && { return std::get<0>(std::move(s_.v)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(s_.v); }
  const E& error() const& { return std::get<1>(s_.v); }
  E&& error() && { return std::get<1>(std::move(s_.v)); }

 private:
  internal::EitherStorage<T, E> s_;
};

// Result of an operation that yields nothing on success.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F, typename = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(ErrValue<F> err) : s_{E(std::move(err.error))} {}  // NOLINT

  bool ok() const { return !s_.e.has_value(); }
  explicit operator bool() const { return ok(); }

  E& error() & { return *s_.e; }
  const E& error() const& { return *s_.e; }
  E&& error() && { return std::move(*s_.e); }

 private:
  internal::ErrorStorage<E> s_;
};

}  // namespace qiv

// Evaluates `expr` (a Result); on failure returns its error from the enclosing function.
#define QIV_RETURN_IF_ERROR(expr)                      \
  do {                                                 \
    auto&& qiv_result_ = (expr);                       \
    if (!qiv_result_.ok()) {                           \
      return ::qiv::Err(std::move(qiv_result_).error()); \
    }                                                  \
  } while (0)

#endif  // QIV_PRIMITIVES_RESULT_H_
