/*
 * Flushes standard output first, so that text already written precedes the notice.
 */
#include "no_match_notice.h"

#include <iostream>

void say_no_match(const ElasticClient& es, const std::string& filter) {
  std::cout.flush();
  std::cerr << "The filter \"" << filter << "\" matches no index on " << es.shown_host << std::endl;
}
