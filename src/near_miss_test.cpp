/*
 * Checks nearest_word against lists of subcommands and options: slips that should find their word,
 * and words that should find none because they are too short, too far off or equally near to two
 * candidates.
 */
#include "near_miss.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct NearCase {
  const char* word;
  std::vector<std::string> candidates;
  std::optional<std::string> meant;
};

class NearestWord : public testing::TestWithParam<NearCase> {};

TEST_P(NearestWord, SuggestsOnlyASlip) {
  EXPECT_EQ(nearest_word(GetParam().word, GetParam().candidates), GetParam().meant);
}

// Short entries such as "ls" and "get" lie one edit from many short words, which the length limit
// and the tie rule have to refuse.
const std::vector<std::string> k_subcommands = {"info", "list",        "ls",  "delete",  "rm",     "get_setting",
                                                "get",  "set_setting", "set", "migrate", "verify", "read_test"};
const std::vector<std::string> k_options = {"--dry_run", "--batch_size", "--jobs", "--catch_up", "--skip_data"};

// "--job" has five characters counting its dashes, so one edit is allowed and "--jobs" is found;
// "inf" is just as close to "info", but three characters allow none.
INSTANTIATE_TEST_SUITE_P(
    Table, NearestWord,
    testing::Values(NearCase{"migrat", k_subcommands, "migrate"}, NearCase{"verfy", k_subcommands, "verify"},
                    NearCase{"read-test", k_subcommands, "read_test"}, NearCase{"copy", k_subcommands, std::nullopt},
                    NearCase{"x", k_subcommands, std::nullopt}, NearCase{"", k_subcommands, std::nullopt},
                    NearCase{"--dry-run", k_options, "--dry_run"}, NearCase{"--batchsize", k_options, "--batch_size"},
                    NearCase{"--job", k_options, "--jobs"}, NearCase{"--content", k_options, std::nullopt},
                    // a word of three letters is too short for any slip
                    NearCase{"lst", k_subcommands, std::nullopt}, NearCase{"inf", k_subcommands, std::nullopt},
                    // "gset" is one edit from "get" and from "set": no guess
                    NearCase{"gset", k_subcommands, std::nullopt}));

}  // namespace
