/*
 * Wraps RapidJSON so that callers get error texts and exceptions instead of parser codes and
 * failed assertions. Reading and writing both accept NaN and infinities, so a document that parsed
 * with them can be written out again.
 */
#include "json_util.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "run_failure.h"

bool parse_json(std::string_view text, rapidjson::Document& document, std::string& error) {
  document.Parse<k_json_parse_flags>(text.data(), text.size());
  if (!document.HasParseError()) return true;
  // The offset counts from the start of the text: for "[1,x]" it is 3.
  error = std::string(rapidjson::GetParseError_En(document.GetParseError())) + " (at offset " +
          std::to_string(document.GetErrorOffset()) + ")";
  return false;
}

std::string to_json(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  // Without the NaN and infinity flag the writer refuses such a number, and the text would break
  // off there.
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The reference points into `object`, so it lasts only as long as that value stays alive and
// unchanged.
const rapidjson::Value& json_member(const rapidjson::Value& object, const std::string& name,
                                    const std::string& context) {
  // FindMember requires an object, so any other value takes the same failure path as a missing
  // field.
  if (object.IsObject()) {
    auto it = object.FindMember(rapidjson::Value(name.c_str(), static_cast<rapidjson::SizeType>(name.size())));
    if (it != object.MemberEnd()) return it->value;
  }
  throw RunFailure(context + ": no field \"" + name + "\"");
}

const rapidjson::Value& json_member(const rapidjson::Value& object, const char* name, const std::string& context) {
  return json_member(object, std::string(name), context);
}

std::string json_value_text(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  return to_json(value);
}

std::string json_quote(std::string_view text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return std::string(buffer.GetString(), buffer.GetSize());
}
