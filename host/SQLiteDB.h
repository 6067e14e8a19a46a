// Datasets over SQLite: a connection component and two datasets, a table
// and a query.
//
// Reading: Open runs the dataset's SELECT and keeps every row in memory
// with its rowid. Field kinds come from the declared column type, in this
// order: containing "BOOL" ftBoolean; "DATE" or "TIME" ftDateTime (stored as
// ISO-8601 text); "INT" ftInteger; "CHAR" ftString; "CLOB", "TEXT" or "MEMO"
// ftMemo; "BLOB" ftBlob; "REAL", "FLOA", "DOUB", "NUM" or "DEC" ftFloat; no
// declared type (expressions) by the first row's value, ftString for none;
// any other ftString. A value whose storage class does not fit its kind (text
// in an INTEGER column) is kept as read.
//
// Writing: Post and Delete run prepared statements with bound parameters
// against the row's rowid, inside a savepoint: an update sets the changed
// columns only, an insert the non-null ones (the others get their column
// defaults) and reads the stored row back. Booleans are written as 0/1,
// dates as ISO-8601 text. A failure (a constraint, a read-only file, a busy
// database, a row that is gone) rolls the savepoint back, leaves the
// database unchanged and the dataset in its edit state, and raises
// EDatabaseError "Cannot post to table T: <SQLite's message>" (or "Cannot
// delete from table T: ...").
//
// Read-only: views, WITHOUT ROWID tables and queries whose columns do not all
// come from one rowid table open read-only; Edit, Insert, Append and Delete
// raise EDatabaseError saying why.
//
// Main thread only (the connection is opened without SQLite's own locking,
// so it must not be shared between threads). A connection owns its sqlite3 handle; datasets refer to
// their connection and are closed when it disconnects or is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/Classes.h"
#include "host/DB.h"

struct sqlite3;

namespace vozez {

class TSQLiteDataSet;

/// One open SQLite database. Published: DatabaseName, Connected (connected
/// after loading when stored true).
class TSQLiteConnection : public TComponent {
  VOZEZ_CLASS(TSQLiteConnection, TComponent)
 public:
  explicit TSQLiteConnection(TComponent* owner);
  /// Closes the datasets that use it and the database.
  ~TSQLiteConnection() override;

  /// The database file (created when missing); changing it disconnects.
  const String& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const String& name);
  bool Connected() const { return db_ != nullptr; }
  /// Opens the file read-write (read-only when the file cannot be written)
  /// or closes it after closing every dataset that uses it. Raises
  /// EDatabaseError naming the file and SQLite's message.
  void SetConnected(bool v);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  /// The open handle, or null.
  sqlite3* Handle() const { return db_; }
  /// Runs SQL text without results; raises EDatabaseError with SQLite's
  /// message.
  void ExecSQL(const String& sql);

 protected:
  void Loaded() override;

 private:
  friend class TSQLiteDataSet;
  String databaseName_;
  sqlite3* db_ = nullptr;
  bool streamedConnected_ = false;
  std::vector<TSQLiteDataSet*> dataSets_;
};

/// The common part of TSQLiteTable and TSQLiteQuery. Published (after
/// Active): Connection.
class TSQLiteDataSet : public TDataSet {
  VOZEZ_CLASS(TSQLiteDataSet, TDataSet)
 public:
  explicit TSQLiteDataSet(TComponent* owner);
  ~TSQLiteDataSet() override;

  TSQLiteConnection* Connection() const { return connection_; }
  /// Closes the dataset first when the connection changes.
  void SetConnection(TSQLiteConnection* c);

  String ReadOnlyReason() const override;
  /// The table that Post and Delete write to (empty when read-only).
  const String& UpdateTable() const { return updateTable_; }

 protected:
  /// The SELECT text to run; raise EDatabaseError when there is none.
  virtual String SelectSQL() const = 0;
  /// Name used in open errors.
  virtual String TargetName() const = 0;
  /// The table or view the dataset names itself, or empty (queries).
  virtual String NamedTable() const { return String(); }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalPost(bool inserting, std::int64_t& key, const std::vector<TVariant>& oldValues,
                    std::vector<TVariant>& values) override;
  void InternalDelete(std::int64_t key) override;
  void Notification(TComponent* c, TOperation op) override;

 private:
  friend class TSQLiteConnection;
  sqlite3* Db() const;
  TSQLiteConnection* connection_ = nullptr;
  String updateTable_;            // rowid table written to, or empty
  String readOnlyReason_;         // why there is none
  std::vector<String> columns_;   // stored column of each field
};

/// A whole table (or view). Published: TableName.
class TSQLiteTable : public TSQLiteDataSet {
  VOZEZ_CLASS(TSQLiteTable, TSQLiteDataSet)
 public:
  explicit TSQLiteTable(TComponent* owner) : TSQLiteDataSet(owner) {}
  const String& TableName() const { return tableName_; }
  /// Closes the dataset first when the name changes.
  void SetTableName(const String& name);

 protected:
  String SelectSQL() const override;
  String TargetName() const override { return tableName_; }
  String NamedTable() const override { return tableName_; }

 private:
  String tableName_;
};

/// The rows of a SELECT statement. Published: SQL (owned string list).
class TSQLiteQuery : public TSQLiteDataSet {
  VOZEZ_CLASS(TSQLiteQuery, TSQLiteDataSet)
 public:
  explicit TSQLiteQuery(TComponent* owner);
  ~TSQLiteQuery() override;
  /// The statement's lines; owned. Changing them closes the dataset.
  TStrings* SQL() const { return sql_.get(); }
  /// Copies the lines of `s` (null clears them).
  void SetSQL(const TStrings* s);

 protected:
  String SelectSQL() const override;
  String TargetName() const override;

 private:
  void SQLChanged(TObject*);
  std::unique_ptr<TStringList> sql_;
};

}  // namespace vozez
