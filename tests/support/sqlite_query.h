#pragma once
// The first column of the first row a query gives, read from a database file
// opened read-only; empty when there is none (or it is NULL).

#include <sqlite3.h>

#include <filesystem>
#include <string>

inline std::string SqlAnswer(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::string answer;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(s, 0)) answer = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return answer;
}
