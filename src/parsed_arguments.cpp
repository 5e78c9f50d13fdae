/*
 * Keeps values in a map and the order of first setting in a vector; set() alone changes the two,
 * together. A typed read first looks the name up, through required(), which refuses a name without
 * a value, or held(), which refuses only an unknown name. typed() then checks the type stored, so
 * a read does not convert.
 */
#include "parsed_arguments.h"

#include "run_failure.h"

void ParsedArguments::set(const std::string& name, std::optional<ArgumentValue> value) {
  // Tested before the assignment below creates the entry; afterwards a new name would look held
  // and not reach m_order.
  if (!holds(name)) m_order.push_back(name);
  m_values[name] = std::move(value);
}

bool ParsedArguments::holds(const std::string& name) const { return m_values.count(name) != 0; }

std::optional<ArgumentValue> ParsedArguments::find(const std::string& name) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

const ArgumentValue& ParsedArguments::required(const std::string& name) const {
  auto it = m_values.find(name);
  if (it == m_values.end() || !it->second) throw RunFailure("Missing value for argument " + name);
  return *it->second;
}

std::optional<ArgumentValue> ParsedArguments::held(const std::string& name) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) throw RunFailure("No argument " + name);
  return it->second;
}

// The reference points into `value`, which must outlive it.
template <typename T>
static const T& typed(const ArgumentValue& value, const std::string& name) {
  if (auto p = std::get_if<T>(&value)) return *p;
  throw RunFailure("Argument " + name + " has an unexpected type");
}

const std::string& ParsedArguments::text(const std::string& name) const {
  return typed<std::string>(required(name), name);
}

long long ParsedArguments::whole(const std::string& name) const { return typed<long long>(required(name), name); }

bool ParsedArguments::flag(const std::string& name) const { return typed<bool>(required(name), name); }

std::optional<std::string> ParsedArguments::optional_text(const std::string& name) const {
  auto value = held(name);
  if (!value) return std::nullopt;
  // Copied into the result before the local value ends.
  return typed<std::string>(*value, name);
}

std::optional<long long> ParsedArguments::optional_whole(const std::string& name) const {
  auto value = held(name);
  if (!value) return std::nullopt;
  return typed<long long>(*value, name);
}
