#pragma once

#include <stdexcept>
#include <string>

// What a failure is, where a caller may act on it. A bulk request whose
// answer was lost is never sent again (the destination assigns the document
// ids, so the same documents could be written twice), but the copy of its
// index may begin again from the start in an index of its own; every other
// failure ends the run as it is.
enum class FailureKind { ends_run, bulk_answer_lost };

// The one error type of the tool: a failure that ends the command. Only main
// catches it, writes its message to standard error and exits with its status:
// 1, or 130 for a run that Ctrl-C ended.
struct RunFailure : std::runtime_error {
  explicit RunFailure(const std::string& message, int status = 1, FailureKind failure_kind = FailureKind::ends_run)
      : std::runtime_error(message), exit_status(status), kind(failure_kind) {}
  int exit_status;
  FailureKind kind;
};
