#pragma once

#include <functional>
#include <string>

#include "run_failure.h"

// The message of the RunFailure `action` throws; empty when it throws none.
inline std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    return failure.what();
  }
  return "";
}
