#pragma once

#include <functional>
#include <string>

#include "migrate/copy/index_copy.h"
#include "migrate/copy/stop_signal.h"

// How many times one index is copied at most, its first copy included, while
// its copies lose the answers of bulk requests. A rolling restart of a
// three-node destination loses each node once, and a copy long enough to
// span it may lose an answer to each of the three: a fourth copy then goes
// through. More than that is a node that fails again and again (one that
// runs out of memory on the copy's requests, say): the run ends rather than
// read the index from the source once more for each failure.
constexpr int k_copy_attempts = 4;

// The line on standard error, between the lines of standard output.
void say_on_standard_error(const std::string& line);

// What copying one index again takes, beside the order of its first copy.
struct CopyAttempts {
  // Writes one copy (write_copy).
  std::function<WrittenCopy(const CopyOrder& order)> write;
  // The creation of the destination index afresh, for each copy after the
  // first.
  std::function<std::function<CreatedIndex()>()> creation;
  // Deletes the index of a copy that failed (discard_copy: only while it is
  // still the index that copy created).
  std::function<void(const WrittenCopy& failed)> discard;
  // Where the operator is told that a copy begins again.
  std::function<void(const std::string& line)> say = say_on_standard_error;
};

// "Copying A to B again (attempt 2 of 4): ...", said as a copy begins again
// after `failure`.
std::string copying_again_line(const CopyOrder& order, int attempt, const std::string& failure);

// Writes the copy of `order` and returns it. A copy that loses the answer of
// a bulk request (FailureKind::bulk_answer_lost) is not recorded: its index
// is deleted, created afresh and copied again, each time said, up to
// k_copy_attempts copies in all; after the last, the run fails with its
// failure, which says how many times the index was copied. Every other
// failure is thrown as it is, and so is a lost answer once `stop` (the
// run's) has stopped, or one whose index cannot be deleted (it is no longer
// the one this run created: nothing is deleted then, and why is said).
WrittenCopy write_with_recopies(const CopyAttempts& attempts, CopyOrder order, const StopSignal& stop);
