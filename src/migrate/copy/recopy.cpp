#include "migrate/copy/recopy.h"

#include <iostream>
#include <utility>

#include "run_failure.h"

namespace {

// Whether the failed copy may begin again: its answer lost, its index known
// to be its own, the run going on.
bool may_copy_again(const RunFailure& failure, const WrittenCopy& failed, const StopSignal& stop) {
  if (failure.kind != FailureKind::bulk_answer_lost || failed.created_uuid.empty()) return false;
  if (!stop.stopped()) return true;
  stop.rethrow();  // another copy's failure, or Ctrl-C, ends the run
  return false;
}

RunFailure copied_too_often(const RunFailure& failure, const CopyOrder& order) {
  return RunFailure(std::string(failure.what()) + "; " + order.destination_index + " was copied " +
                        std::to_string(k_copy_attempts) +
                        " times, and each copy lost the answer of a bulk request: run the same command again once the "
                        "destination's nodes answer steadily",
                    failure.exit_status);
}

// Deletes the failed copy's index; false, said, when it cannot (it is no
// longer the index the copy created, or the destination does not answer):
// the run then ends with the failure that led to it, as it would have
// without a copy begun again.
bool discarded(const CopyAttempts& attempts, const CopyOrder& order, const WrittenCopy& failed) {
  try {
    attempts.discard(failed);
    return true;
  } catch (const RunFailure& refused) {
    attempts.say("The copy of " + order.source_index + " to " + order.destination_index +
                 " does not begin again: " + refused.what());
    return false;
  }
}

}  // namespace

std::string copying_again_line(const CopyOrder& order, int attempt, const std::string& failure) {
  return "Copying " + order.source_index + " to " + order.destination_index + " again (attempt " +
         std::to_string(attempt) + " of " + std::to_string(k_copy_attempts) +
         "): the answer of a bulk request was lost (" + failure +
         "), and a bulk request is never sent again, so the index this run created is deleted and its copy begins "
         "afresh";
}

void say_on_standard_error(const std::string& line) {
  std::cout.flush();
  std::cerr << line << std::endl;
}

WrittenCopy write_with_recopies(const CopyAttempts& attempts, CopyOrder order, const StopSignal& stop) {
  for (int attempt = 1;; ++attempt) {
    WrittenCopy failed{order.destination_index, {}, {}, 0, {}, 0};
    CopyOrder this_copy = order;
    this_copy.create = [&failed, create = order.create] {
      CreatedIndex created = create();
      failed.created_uuid = created.uuid;
      return created;
    };
    try {
      return attempts.write(this_copy);
    } catch (const RunFailure& failure) {
      if (!may_copy_again(failure, failed, stop)) throw;
      if (attempt == k_copy_attempts) throw copied_too_often(failure, order);
      if (!discarded(attempts, order, failed)) throw;
      attempts.say(copying_again_line(order, attempt + 1, failure.what()));
    }
    order.create = attempts.creation();
    order.look.reset();  // a copy afresh looks at its source afresh
  }
}
