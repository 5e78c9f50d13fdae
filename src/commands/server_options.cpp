/*
 * Reads the two arguments that name a server, its version as a number.
 */
#include "commands/server_options.h"

ServerOptions read_server_options(const ParsedArguments& args) { return {args.text("host"), args.whole("version")}; }
