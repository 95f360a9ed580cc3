/*
 * Gives each error kind a fixed name; Unknown and values outside the enum leave the switch and
 * share "unknown", so the result is never null.
 */
#include "corb/error.h"

namespace corb {

const char* errorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::Invalid:
      return "invalid";
    case ErrorCode::NotFound:
      return "not found";
    case ErrorCode::Busy:
      return "busy";
    case ErrorCode::IO:
      return "i/o";
    case ErrorCode::Network:
      return "network";
    case ErrorCode::Unavailable:
      return "unavailable";
    case ErrorCode::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace corb
