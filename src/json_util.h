#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>

// Reads NaN and Infinity tokens as doubles, keeps member order, and parses
// doubles exactly so a value written back is the value that was read.
constexpr unsigned k_json_parse_flags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag;

// Parses text into a document; on failure returns false and sets `error`.
bool parse_json(std::string_view text, rapidjson::Document& document, std::string& error);

// Compact one-line JSON text of a value.
std::string to_json(const rapidjson::Value& value);

// The member `name` of an object; throws RunFailure "<context>: no field "name"".
const rapidjson::Value& json_member(const rapidjson::Value& object, const char* name, const std::string& context);
const rapidjson::Value& json_member(const rapidjson::Value& object, const std::string& name,
                                    const std::string& context);

// A setting or field value as one line of text: a string without quotes,
// anything else as compact JSON.
std::string json_value_text(const rapidjson::Value& value);

// The text as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);
