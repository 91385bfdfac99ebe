// Which server a station sends to, and that no password is ever taken from a
// setting or shown.

#include <gtest/gtest.h>

#include <map>

#include "archive/record_server_place.h"

namespace {

TRecordServerPlace PlaceOf(const std::map<std::string, std::string>& environment, const std::string& ini) {
  TRecordSetting setting;
  setting.server = ini;
  return RecordServerPlace(
      [&](const char* name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      setting);
}

TEST(RecordServerPlaceTest, TheEnvironmentComesBeforeTheSettingsAndPasswordsAreRefused) {
  const struct {
    const char* what;
    std::map<std::string, std::string> environment;
    const char* ini;
    bool configured;
    const char* conninfo;
    const char* source;
  } cases[] = {
      {"none", {}, "", false, "", ""},
      {"the settings", {}, "host=line-pc dbname=record", true, "host=line-pc dbname=record", "RecordServer= in the settings"},
      {"the environment first",
       {{"RIZAVAZI_RECORD_SERVER", "postgresql://line-pc/record?sslmode=verify-full"}},
       "host=other",
       true,
       "postgresql://line-pc/record?sslmode=verify-full",
       "RIZAVAZI_RECORD_SERVER"},
      {"an empty variable leaves the settings", {{"RIZAVAZI_RECORD_SERVER", ""}}, "host=x", true, "host=x",
       "RecordServer= in the settings"},
      {"a password keyword", {}, "host=line-pc password=s3cret", false, "", "RecordServer= in the settings"},
      {"a password in a URI", {{"RIZAVAZI_RECORD_SERVER", "postgres://station1:s3cret@line-pc/record"}}, "", false, "",
       "RIZAVAZI_RECORD_SERVER"},
      {"a password in a URI's query", {}, "postgresql://line-pc/record?password=s3cret", false, "",
       "RecordServer= in the settings"},
      {"not a connection string", {}, "host=line-pc password='s3cret", false, "", "RecordServer= in the settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TRecordServerPlace place = PlaceOf(c.environment, c.ini);
    EXPECT_EQ(place.configured, c.configured) << place.refusal;
    EXPECT_EQ(place.conninfo, c.conninfo);
    EXPECT_EQ(place.source, c.source);
    EXPECT_EQ(place.refusal.empty(), c.configured || std::string(c.source).empty());
    EXPECT_EQ(place.refusal.find("s3cret"), std::string::npos) << place.refusal;
  }
}

TEST(RecordServerPlaceTest, NoPasswordIsShown) {
  const std::pair<const char*, const char*> texts[] = {
      {"host=a password=s3cret dbname=b", "host=a password=*** dbname=b"},
      {"host=a password = 's3 cr\\'et' dbname=b", "host=a password = *** dbname=b"},
      {"postgresql://station1:s3cret@line-pc/record", "postgresql://station1:***@line-pc/record"},
      {"connection to \"PASSWORD=s3cret\" failed", "connection to \"PASSWORD=*** failed"},
      {"host=a dbname=b", "host=a dbname=b"},
  };
  for (const auto& [text, shown] : texts) EXPECT_EQ(WithoutPasswords(text), shown);
  EXPECT_EQ(ShownServer("postgresql://station1:s3cret@line-pc:5433/record?sslmode=verify-full"),
            "user=station1 dbname=record host=line-pc port=5433 sslmode=verify-full");
  EXPECT_EQ(ShownServer("host=/run/pg password=s3cret"), "host=/run/pg");
}

}  // namespace
