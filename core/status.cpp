/*
 * Gives each StatusCode its short English name, which Status::Describe falls back to when a
 * failure carries no detail text.
 */
#include "core/status.h"

const char* StatusCodeName(StatusCode code) {
  switch (code) {
    case StatusCode::Ok: return "success";
    case StatusCode::Failed: return "failed";
    case StatusCode::OutOfMemory: return "out of memory";
    case StatusCode::InvalidArgument: return "invalid argument";
    case StatusCode::NotFound: return "not found";
    case StatusCode::AlreadyExists: return "already exists";
    case StatusCode::AccessDenied: return "access denied";
    case StatusCode::InUse: return "in use";
    case StatusCode::NoSpace: return "disk full";
    case StatusCode::IoError: return "input/output error";
    case StatusCode::Damaged: return "damaged";
    case StatusCode::Unsupported: return "not supported";
    case StatusCode::LimitExceeded: return "limit exceeded";
    case StatusCode::Cancelled: return "cancelled";
  }
  // A value outside the enumerators, as a cast can produce, reads as a plain failure.
  return "failed";
}

const char* Status::Describe() const { return Detail ? Detail : StatusCodeName(Code); }
