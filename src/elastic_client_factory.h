#pragma once

#include <memory>
#include <string>

#include "command_line.h"
#include "elastic_client.h"

// Adds the six connection options, each named "--" + param_prefix + base name.
void add_elastic_options_to_parser(Subcommand& parser, const std::string& param_prefix = "");

// The client settings that the parsed connection options under a prefix give;
// throws RunFailure for a user name without password or the reverse.
ClientSettings client_settings(const ParsedArguments& args, const std::string& param_prefix = "");

// A client handle for host and Morvane version (2 or 3) from the connection
// options under param_prefix; any other version is a RunFailure.
std::unique_ptr<ElasticClient> construct_elastic_client(const std::string& host, long long version,
                                                        const ParsedArguments& args,
                                                        const std::string& param_prefix = "");
