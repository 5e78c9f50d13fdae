/*
 * Shows what is about to happen, then waits for one line of input and takes anything but a yes as
 * a refusal.
 */
#include "confirmation_prompt.h"

#include <algorithm>
#include <iostream>

#include "run_failure.h"

bool confirm(const std::string& header, const std::vector<std::string>& names, const std::string& question) {
  std::cout << header << '\n';
  for (const auto& name : names) std::cout << name << '\n';
  std::cout << question << std::endl;  // flushed: the whole question is on screen before we wait
  std::string answer;
  if (!std::getline(std::cin, answer)) throw RunFailure("No answer: standard input ended at the question");
  // The lambda takes unsigned char because std::tolower is undefined for negative values. Spaces
  // are kept, so " y" counts as a no, as does an empty line.
  std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
  return answer == "y" || answer == "yes";
}
