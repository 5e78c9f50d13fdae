#pragma once

#include <memory>
#include <string>
#include <vector>

#include "argument_row.h"
#include "client/elastic_client.h"
#include "parsed_arguments.h"

// The six connection options, each spelled "--" + param_prefix + base name
// and held under param_prefix + base name.
std::vector<ArgumentRow> connection_option_rows(const std::string& param_prefix);

// The client settings that the parsed connection options under a prefix give;
// throws RunFailure for a user name without password or the reverse.
ClientSettings client_settings(const ParsedArguments& args, const std::string& param_prefix = "");

// A client handle for host and Morvane version (2 or 3) from the connection
// options under param_prefix; any other version is a RunFailure.
std::unique_ptr<ElasticClient> construct_elastic_client(const std::string& host, long long version,
                                                        const ParsedArguments& args,
                                                        const std::string& param_prefix = "");

// The same, for a command on one server: when `host` lists several nodes,
// every node that answers must belong to one cluster (check_one_cluster),
// or the RunFailure names the URL that differs.
std::unique_ptr<ElasticClient> construct_checked_client(const std::string& host, long long version,
                                                        const ParsedArguments& args);
