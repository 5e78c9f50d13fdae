#pragma once

#include <string>
#include <vector>

// Prints the header, the names one per line and the question (which ends in
// "(y/n)"), then reads one line of standard input. True when the answer in
// lower case is exactly "y" or "yes". End of input is a RunFailure.
bool confirm(const std::string& header, const std::vector<std::string>& names, const std::string& question);
