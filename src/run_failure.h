#pragma once

#include <stdexcept>
#include <string>

// The one error type of the tool: a failure that ends the command. Only main
// catches it, writes its message to standard error and exits with its status:
// 1, or 130 for a run that Ctrl-C ended.
struct RunFailure : std::runtime_error {
  explicit RunFailure(const std::string& message, int status = 1) : std::runtime_error(message), exit_status(status) {}
  int exit_status;
};
