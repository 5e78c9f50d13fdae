#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// A value that parsing one command line gave an argument: text, whole number,
// real number or flag.
using ArgumentValue = std::variant<std::string, long long, double, bool>;

// Every argument of the chosen subcommand by name (long option name without
// dashes, connection prefix included). An option without default that was not
// given is held with no value, so a lookup tells "not held" from "absent".
class ParsedArguments {
 public:
  void set(const std::string& name, std::optional<ArgumentValue> value);

  // True when the record holds the name, whether or not it has a value.
  bool holds(const std::string& name) const;
  // The value under the name; std::nullopt when absent or not held.
  std::optional<ArgumentValue> find(const std::string& name) const;

  // Typed reads of an argument that must have a value; a missing name or a
  // value of another type is a RunFailure (a programming error).
  const std::string& text(const std::string& name) const;
  long long whole(const std::string& name) const;
  bool flag(const std::string& name) const;
  // The same for an option without default: std::nullopt when not given, but
  // a name the record does not hold is still a RunFailure, so that a
  // misspelt name fails rather than reading as never given.
  std::optional<std::string> optional_text(const std::string& name) const;
  std::optional<long long> optional_whole(const std::string& name) const;

  // The names in the order they were set (registration order).
  const std::vector<std::string>& names() const { return m_order; }

 private:
  const ArgumentValue& required(const std::string& name) const;
  std::optional<ArgumentValue> held(const std::string& name) const;

  std::map<std::string, std::optional<ArgumentValue>> m_values;
  std::vector<std::string> m_order;
};
