// The one way code inside the system fails with a reason: a Status says
// what kind of failure it was and, where the failing code knows it, a
// constant text that says more; Expected<T> is a value or the Status that
// kept it from being made. Both are [[nodiscard]]: a reason is never
// dropped by accident. The integer results of the published interfaces
// (0/1, OSLResult, message texts) stay where those interfaces are; inside,
// failures travel as Status up to whoever shows them.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// What kind of failure; callers choose their message and their way on by
// this, so it names causes a user can act on, not code paths.
enum class StatusCode : std::uint8_t {
  Ok = 0,
  Failed,           // no finer cause is known
  OutOfMemory,      // the heap or a region commit refused
  InvalidArgument,  // the caller asked for something that cannot be done
  NotFound,         // a file, folder, entry, resource or value that is not there
  AlreadyExists,
  AccessDenied,     // read-only, or no right to it
  InUse,            // another program holds it without sharing
  NoSpace,          // the disk is full, or a file-size limit was reached
  IoError,          // the system reported another read or write failure
  Damaged,          // bytes that do not follow their format, or a failed check
  Unsupported,      // a form this code does not handle
  LimitExceeded,    // nested too deeply, too large, too many
  Cancelled,        // the user asked to stop
};

// A short English name of the code ("in use", "disk full"), for tools and
// logs; user interfaces translate the code themselves.
const char* StatusCodeName(StatusCode code);

class [[nodiscard]] Status {
public:
  // Success.
  constexpr Status() = default;
  // A failure (`code` other than Ok) with an optional constant text.
  constexpr explicit Status(StatusCode code, const char* detail = nullptr) : Code(code), Detail(detail) {}

  static constexpr Status Ok() { return Status(); }

  constexpr bool IsOk() const { return Code == StatusCode::Ok; }
  constexpr bool Failed() const { return Code != StatusCode::Ok; }
  constexpr StatusCode GetCode() const { return Code; }
  // The constant text the failing code gave, or null.
  constexpr const char* GetDetail() const { return Detail; }
  // The detail where there is one, else the code's name.
  const char* Describe() const;

  // Marks a result deliberately not examined, where the reason cannot
  // change what happens next (cleanup on a path that already failed).
  constexpr void Ignore() const {}

  friend constexpr bool operator==(const Status& a, StatusCode b) { return a.Code == b; }

private:
  StatusCode Code = StatusCode::Ok;
  const char* Detail = nullptr;  // static storage; never owned
};

// A value, or the Status that says why there is none.
template <class T>
class [[nodiscard]] Expected {
  static_assert(!std::is_reference_v<T>, "Expected holds values");

public:
  Expected(T value) : Error(), HasValue(true) { new (&Storage) T(std::move(value)); }
  Expected(Status failure) : Error(failure), HasValue(false) {
    if (Error.IsOk()) Error = Status(StatusCode::Failed);
  }
  Expected(const Expected&) = delete;
  Expected& operator=(const Expected&) = delete;
  Expected(Expected&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : Error(other.Error), HasValue(other.HasValue) {
    if (HasValue) new (&Storage) T(std::move(*other.Pointer()));
  }
  ~Expected() {
    if (HasValue) Pointer()->~T();
  }

  bool IsOk() const { return HasValue; }
  // Success, or the failure: for passing the reason on.
  Status GetStatus() const { return HasValue ? Status() : Error; }

  T& operator*() { return *Pointer(); }
  const T& operator*() const { return *Pointer(); }
  T* operator->() { return Pointer(); }
  const T* operator->() const { return Pointer(); }
  // Moves the value out; only after IsOk().
  T Take() { return std::move(*Pointer()); }

private:
  T* Pointer() { return std::launder(reinterpret_cast<T*>(&Storage)); }
  const T* Pointer() const { return std::launder(reinterpret_cast<const T*>(&Storage)); }

  Status Error;
  bool HasValue;
  alignas(T) unsigned char Storage[sizeof(T)];
};
