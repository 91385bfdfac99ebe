#pragma once
// Another program holding an SQLite database's write lock (as a writer in the
// middle of a transaction does) until it is released or goes.

#include <sqlite3.h>

#include <filesystem>

class CRecordLock {
 public:
  explicit CRecordLock(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    locked_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~CRecordLock() { Release(); }
  CRecordLock(const CRecordLock&) = delete;
  CRecordLock& operator=(const CRecordLock&) = delete;
  bool Locked() const { return locked_; }
  void Release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};
