#pragma once

#include <string>

#include "parsed_arguments.h"

// The server a command on one server talks to, as its command line names it.
struct ServerOptions {
  std::string host;  // one URL, or the comma-separated URLs of one cluster's nodes
  long long version = 0;
};

// Reads "host" and "version"; a missing name is a RunFailure (a programming
// error, which the command table's unit test catches).
ServerOptions read_server_options(const ParsedArguments& args);
