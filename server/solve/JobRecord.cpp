#include "server/solve/JobRecord.h"

#include <cstdio>
#include <ctime>

#include "language/text/InvariantNumber.h"
#include "server/common/ServerJson.h"

namespace varkolin {

std::string JobRecord::RoundTripUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // 100-ns ticks, floored, so a time never rounds into the next second.
  const auto ticks =
      duration_cast<duration<long long, std::ratio<1, 10000000>>>(time.time_since_epoch()).count();
  long long seconds = ticks / 10000000;
  long long fraction = ticks % 10000000;
  if (fraction < 0) {
    fraction += 10000000;
    seconds -= 1;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%07lld+00:00",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec, fraction);
  return buffer;
}

std::string JobRecord::ToJson() const {
  // The source is the only large piece: it is escaped once, straight into
  // the record, which is sized for it before anything is appended.
  std::string json;
  json.reserve(Source.size() + Source.size() / 8 + 192);
  json += "{\"Timestamp\":";
  json += ServerJson::QuoteJson(RoundTripUtc(Timestamp));
  json += ",\"UserId\":";
  json += std::to_string(UserId);
  json += ",\"Success\":";
  json += std::to_string(Success);
  json += ",\"ProgType\":";
  json += std::to_string(ProgType);
  json += ",\"ElapseMs\":";
  json += InvariantNumber::ToShortest(ElapseMs);
  json += ",\"SourceLen\":";
  json += std::to_string(SourceLen);
  json += ",\"Source\":";
  ServerJson::AppendQuotedJson(json, Source);
  if (Cancelled) json += ",\"Cancelled\":true";
  json += '}';
  return json;
}

}  // namespace varkolin
