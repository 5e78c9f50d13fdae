#pragma once

#include <string>

#include "transport/http_transport.h"

// What an operator can do about a request that a secured server refused, or
// whose TLS handshake failed, in the words of the connection options the
// handle was built with: which side, which file or option, and what to give
// instead. Empty when nothing of the TLS or API key options explains it, so
// the messages of other failures stay as they were.
std::string connection_hint(const HttpSettings& settings, const HttpResult& result);
