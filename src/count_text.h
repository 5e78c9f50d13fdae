#pragma once

#include <string>

// 1234567 as "1,234,567": operators read counts of millions at a glance.
std::string with_thousands(long long number);

// "1 index", "3 indices", "1,000 documents": the count with the noun that
// agrees with it.
std::string counted(long long number, const char* one, const char* many);
