#pragma once

#include <stdexcept>
#include <string>

// The one error type of the tool: a failure that ends the command. Only main
// catches it, writes its message to standard error and exits with status 1.
struct RunFailure : std::runtime_error {
  explicit RunFailure(const std::string& message) : std::runtime_error(message) {}
};
