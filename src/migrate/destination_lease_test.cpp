#include "migrate/destination_lease.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<PhaseOption> phase_options(const std::vector<std::string>& destination_names) {
  std::vector<PhaseOption> options;
  for (const auto& phase : phases()) {
    const std::string& name = destination_names.at(options.size());
    options.push_back({&phase, "source." + name, false, name, {}});
  }
  return options;
}

std::vector<std::string> shown(const std::vector<LeasedName>& names) {
  std::vector<std::string> text;
  text.reserve(names.size());
  for (const auto& leased : names) text.push_back(leased.name + (leased.family ? " (family)" : ""));
  return text;
}

// The tag index is leased under its name at the destination, a family under
// its own name; a skipped phase and an empty name keep no other run out.
TEST(LeasedDestinationNames, OfThePhasesTheRunWrites) {
  std::vector<PhaseOption> options = phase_options({"new.tags", "notes", "data"});
  EXPECT_EQ(shown(leased_destination_names(options)),
            (std::vector<std::string>{"new.tags", "notes (family)", "data (family)"}));
  options[1].skipped = true;
  EXPECT_EQ(shown(leased_destination_names(options)), (std::vector<std::string>{"new.tags", "data (family)"}));
  options[0].destination_name = "";
  EXPECT_EQ(shown(leased_destination_names(options)), (std::vector<std::string>{"data (family)"}));
}

}  // namespace
