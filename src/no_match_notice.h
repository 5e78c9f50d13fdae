#pragma once

#include <string>

#include "client/elastic_client.h"

// Says on standard error that the index filter matches no index on the
// server: the command then goes on as it would (an empty question, an empty
// deletion), but a filter that matches nothing is most often mistyped.
void say_no_match(const ElasticClient& es, const std::string& filter);
