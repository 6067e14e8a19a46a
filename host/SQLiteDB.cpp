/*
 * Implements the SQLite connection and the table and query datasets declared in SQLiteDB.h. A
 * connection holds one sqlite3 handle and a list of the datasets attached to it, so it can close
 * them before it disconnects. InternalOpen prepares the dataset's SELECT as a probe and uses the
 * column metadata to decide whether rows can be written back to one rowid table. When they can, it
 * runs the same text with the rowid put in front; it then loads every row into memory under its
 * rowid, or under a running number when read-only. InternalPost and InternalDelete then write by
 * rowid inside a savepoint, and each class is registered when the program starts.
 */
#include "host/SQLiteDB.h"

#include <sqlite3.h>

#include <algorithm>

namespace vozez {

namespace {

// A prepared statement, finalised on every way out.
class TStmt {
 public:
  // Only the first statement of the text is prepared. A failure is not raised here: rc_ keeps
  // SQLite's code and callers test Ok() before using the statement.
  TStmt(sqlite3* db, const String& sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  // sqlite3_finalize accepts a null statement, so a failed prepare needs no special case.
  ~TStmt() { sqlite3_finalize(stmt_); }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  // Empty or comment-only text prepares with SQLITE_OK but leaves no statement, so Ok() requires
  // both conditions.
  bool Ok() const { return rc_ == SQLITE_OK && stmt_; }
  sqlite3_stmt* operator*() const { return stmt_; }
  int Step() { return sqlite3_step(stmt_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// Copies the message into a String, because SQLite's buffer is overwritten by the next call on the
// same handle.
String ErrMsg(sqlite3* db) { return sqlite3_errmsg(db); }

bool Has(const String& upper, const char* what) { return upper.find(what) != String::npos; }

// The order of the tests decides overlapping names. "TIMESTAMP" becomes ftDateTime, "TINYINT"
// ftInteger, "VARCHAR(20)" ftString, "DECIMAL(10,2)" ftFloat, and "POINT" ftInteger because it
// contains INT. A null declaration is treated as empty and ends as ftString.
TFieldType KindOfDecl(const char* decl) {
  const String t = UpperCase(decl ? decl : "");
  if (Has(t, "BOOL")) return ftBoolean;
  if (Has(t, "DATE") || Has(t, "TIME")) return ftDateTime;
  if (Has(t, "INT")) return ftInteger;
  if (Has(t, "CHAR")) return ftString;
  if (Has(t, "CLOB") || Has(t, "TEXT") || Has(t, "MEMO")) return ftMemo;
  if (Has(t, "BLOB")) return ftBlob;
  if (Has(t, "REAL") || Has(t, "FLOA") || Has(t, "DOUB") || Has(t, "NUM") || Has(t, "DEC")) return ftFloat;
  return ftString;
}

// Used only for columns without a declared type, judged from the first row; text and NULL both
// give ftString.
TFieldType KindOfValue(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return ftInteger;
    case SQLITE_FLOAT: return ftFloat;
    case SQLITE_BLOB: return ftBlob;
    default: return ftString;
  }
}

// The storage class of the value decides the variant, and `kind` only refines integers (to boolean
// or double) and text (to a date-time). A REAL in an INTEGER column therefore stays a double. Text
// in a date column that TryIsoToDateTime rejects stays text.
TVariant ReadValue(sqlite3_stmt* st, int col, TFieldType kind) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      return TVariant();
    case SQLITE_INTEGER: {
      const sqlite3_int64 v = sqlite3_column_int64(st, col);
      if (kind == ftBoolean) return TVariant(v != 0);
      if (kind == ftFloat) return TVariant(static_cast<double>(v));
      return TVariant(static_cast<std::int64_t>(v));
    }
    case SQLITE_FLOAT:
      return TVariant(sqlite3_column_double(st, col));
    case SQLITE_BLOB: {
      // The pointer is fetched before the byte count, the order SQLite asks for. A zero-length
      // blob yields an empty TBytes.
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, col));
      return TVariant(TBytes(p, p + sqlite3_column_bytes(st, col)));
    }
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      // The explicit byte length keeps text that contains NUL bytes whole.
      String s(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
      if (kind == ftDateTime) {
        TDateTime dt = 0;
        if (TryIsoToDateTime(s, dt)) return TVariant::FromDateTime(dt);
      }
      return TVariant(std::move(s));
    }
  }
}

// Returns SQLite's result code, so callers can read ErrMsg on failure. SQLITE_TRANSIENT makes
// SQLite copy the bytes before the call returns. A variant type not listed returns SQLITE_MISUSE.
int Bind(sqlite3_stmt* st, int i, const TVariant& v) {
  switch (v.Type()) {
    case TVarType::Null: return sqlite3_bind_null(st, i);
    case TVarType::Boolean: return sqlite3_bind_int(st, i, v.AsBool() ? 1 : 0);
    case TVarType::Int64: return sqlite3_bind_int64(st, i, v.AsInt64());
    case TVarType::Double: return sqlite3_bind_double(st, i, v.AsDouble());
    case TVarType::String:
      return sqlite3_bind_text(st, i, v.AsString().data(), static_cast<int>(v.AsString().size()), SQLITE_TRANSIENT);
    case TVarType::DateTime: {
      // `s` is a local, so the TRANSIENT copy is what keeps the text valid after this block ends.
      const String s = DateTimeToIso(v.AsDateTime());
      return sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    case TVarType::Bytes:
      return sqlite3_bind_blob(st, i, v.AsBytes().data(), static_cast<int>(v.AsBytes().size()), SQLITE_TRANSIENT);
  }
  return SQLITE_MISUSE;
}

// "type" of `name` in the main schema ("table", "view", "virtual"...) and
// whether it is a WITHOUT ROWID table; empty type when there is none.
void TableKind(sqlite3* db, const String& name, String& type, bool& withoutRowid) {
  // Both outputs are reset first, so a failed prepare or an unknown name reports an empty type.
  // InternalOpen then treats that as "not a table".
  type.clear();
  withoutRowid = false;
  TStmt st(db, "SELECT type, wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1 COLLATE NOCASE");
  if (!st.Ok()) return;
  // The name is bound as a parameter, and NOCASE matches it regardless of ASCII letter case.
  sqlite3_bind_text(*st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (st.Step() == SQLITE_ROW) {
    type = reinterpret_cast<const char*>(sqlite3_column_text(*st, 0));
    withoutRowid = sqlite3_column_int(*st, 1) != 0;
  }
}

// The text after a leading SELECT keyword (blanks before it skipped), or
// npos when the text does not start so or goes on with DISTINCT.
std::size_t AfterSelect(const String& sql) {
  // For example, "  select a from t" gives p = 2, the check passes, and 8 is returned, so the
  // caller builds "SELECT rowid, a from t". "SELECT*" fails because no blank follows the keyword.
  // DISTINCT is refused because an added rowid column would stop duplicate rows from merging.
  std::size_t p = sql.find_first_not_of(" \t\r\n");
  if (p == String::npos || sql.size() - p < 7 || !SameText(sql.substr(p, 6), "SELECT")) return String::npos;
  p += 6;
  if (sql.find_first_of(" \t\r\n", p) != p) return String::npos;
  const std::size_t word = sql.find_first_not_of(" \t\r\n", p);
  if (word != String::npos && SameText(sql.substr(word, 8), "DISTINCT")) return String::npos;
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection

const TClassInfo& TSQLiteConnection::StaticClass() {
  using P = TProp<TSQLiteConnection>;
  using C = TSQLiteConnection;
  // Built once on the first call. Connected is published with false as its default.
  static const TClassInfo info("TSQLiteConnection", &TComponent::StaticClass(), Constructor<C>(), nullptr,
                               {P::Str("DatabaseName", &C::DatabaseName, &C::SetDatabaseName),
                                P::Bool("Connected", &C::Connected, &C::SetConnected, false)},
                               {});
  return info;
}

TSQLiteConnection::TSQLiteConnection(TComponent* owner) : TComponent(owner) {}

// Disconnecting closes every dataset. The remaining datasets are then detached, so their
// destructors and later calls never reach this freed object's list. The handle is closed directly
// in case SetConnected(false) threw before clearing db_.
TSQLiteConnection::~TSQLiteConnection() {
  Destroying();
  RunGuarded(this, [&] { SetConnected(false); });
  for (TSQLiteDataSet* ds : std::vector<TSQLiteDataSet*>(dataSets_)) ds->connection_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
}

// The database is closed before the name changes, so an open handle always belongs to the file
// named by databaseName_.
void TSQLiteConnection::SetDatabaseName(const String& name) {
  if (name == databaseName_) return;
  SetConnected(false);
  databaseName_ = name;
}

void TSQLiteConnection::SetConnected(bool v) {
  // While a form is loading, only the streamed value is kept. Loaded applies it after every
  // property, DatabaseName included, has been read, whatever the streaming order.
  if (HasState(csLoading)) {
    streamedConnected_ = v;
    return;
  }
  if (v == Connected()) return;
  if (!v) {
    // Loops over a copy, so it stays valid if the list changes while a dataset closes.
    for (TSQLiteDataSet* ds : std::vector<TSQLiteDataSet*>(dataSets_)) ds->Close();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return;
  }
  if (databaseName_.empty()) throw EDatabaseError(Name() + ": DatabaseName is not set");
  sqlite3* db = nullptr;
  // CREATE makes a missing file. NOMUTEX drops SQLite's own locking, which the main-thread-only
  // rule allows.
  const int rc = sqlite3_open_v2(databaseName_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when opening fails. That handle carries the message and must
    // still be closed; without a handle, the text comes from the result code.
    const String msg = db ? ErrMsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw EDatabaseError("Cannot open database " + databaseName_ + ": " + msg);
  }
  // Error codes from now on distinguish, for example, the kind of constraint that failed.
  sqlite3_extended_result_codes(db, 1);
  db_ = db;
}

void TSQLiteConnection::Loaded() {
  TComponent::Loaded();
  if (streamedConnected_) {
    // The flag is cleared before connecting, so a failed open is not tried again later.
    streamedConnected_ = false;
    SetConnected(true);
  }
}

// Connects on demand. sqlite3_exec runs each statement in the text in turn; its message is
// allocated by SQLite, so it is copied into `msg` before sqlite3_free.
void TSQLiteConnection::ExecSQL(const String& sql) {
  if (!db_) SetConnected(true);
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const String msg = err ? err : ErrMsg(db_);
    sqlite3_free(err);
    throw EDatabaseError(msg);
  }
}

// ---------------------------------------------------------------------------
// Datasets

const TClassInfo& TSQLiteDataSet::StaticClass() {
  using P = TProp<TSQLiteDataSet>;
  // No constructor is given: only TSQLiteTable and TSQLiteQuery are created from form files.
  static const TClassInfo info(
      "TSQLiteDataSet", &TDataSet::StaticClass(), nullptr, nullptr,
      {P::Ref<TSQLiteConnection>("Connection", &TSQLiteDataSet::Connection, &TSQLiteDataSet::SetConnection)}, {});
  return info;
}

TSQLiteDataSet::TSQLiteDataSet(TComponent* owner) : TDataSet(owner) {}

TSQLiteDataSet::~TSQLiteDataSet() {
  Destroying();
  RunGuarded(this, [&] { Close(); });
  // Leaves the connection's list, so the connection never closes or detaches a dataset that has
  // been freed.
  if (connection_) {
    auto& list = connection_->dataSets_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TSQLiteDataSet::SetConnection(TSQLiteConnection* c) {
  if (c == connection_) return;
  // Closes while the old connection is still set. Then it moves from the old connection's list and
  // free notification to the new one's. The notification lets Notification clear connection_ when
  // that connection is freed.
  Close();
  if (connection_) {
    auto& list = connection_->dataSets_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    RemoveFreeNotification(connection_);
  }
  connection_ = c;
  if (c) {
    c->dataSets_.push_back(this);
    c->FreeNotification(this);
  }
}

void TSQLiteDataSet::Notification(TComponent* c, TOperation op) {
  TDataSet::Notification(c, op);
  if (op == TOperation::opRemove && c == connection_) connection_ = nullptr;
}

String TSQLiteDataSet::ReadOnlyReason() const {
  // The reason is reported only while the dataset is open; InternalClose also clears it.
  if (!Active()) return String();
  return readOnlyReason_;
}

sqlite3* TSQLiteDataSet::Db() const {
  if (!connection_) throw EDatabaseError(DisplayName() + ": Connection is not set");
  // Connects on demand, so opening a dataset is enough to open its database.
  if (!connection_->Connected()) connection_->SetConnected(true);
  return connection_->Handle();
}

void TSQLiteDataSet::InternalOpen() {
  sqlite3* db = Db();
  const String sql = SelectSQL();
  TStmt probe(db, sql);
  if (!probe.Ok()) throw EDatabaseError(DisplayName() + ": Cannot open " + TargetName() + ": " + ErrMsg(db));
  // A statement such as UPDATE or CREATE prepares, but it has no result columns to load.
  if (sqlite3_column_count(*probe) == 0)
    throw EDatabaseError(DisplayName() + ": Cannot open " + TargetName() + ": the statement returns no rows");
  const int n = sqlite3_column_count(*probe);

  // Which rowid table the rows can be written back to.
  updateTable_.clear();
  readOnlyReason_.clear();
  columns_.clear();
  String table;
  for (int i = 0; i < n; ++i) {
    const char* t = sqlite3_column_table_name(*probe, i);
    const char* dbName = sqlite3_column_database_name(*probe, i);
    const char* origin = sqlite3_column_origin_name(*probe, i);
    // columns_ keeps the stored column name, not the alias. For "SELECT name AS n FROM t", the
    // field is named "n" but Post writes to "name". Expression columns fall back to their result
    // name.
    columns_.push_back(origin ? origin : sqlite3_column_name(*probe, i));
    // A column that is an expression, a column from another database, or a column from a second
    // table makes the dataset read-only. The loop still goes on so that every column gets its
    // name.
    if (!t || !origin || !dbName || String(dbName) != "main" || (!table.empty() && !SameText(table, t))) {
      readOnlyReason_ = "its columns do not all come from one table";
    } else {
      table = t;
    }
  }
  // A statement that writes, for instance one with RETURNING, counts as not a SELECT even when its
  // columns pass the test above.
  if (readOnlyReason_.empty() && !sqlite3_stmt_readonly(*probe)) readOnlyReason_ = "it is not a SELECT statement";
  String type;
  bool withoutRowid = false;
  // A view's columns report the view's base table, so a table dataset over a view would pass the
  // loop above. Checking the object it names catches that case.
  const String named = NamedTable();
  if (!named.empty()) {
    TableKind(db, named, type, withoutRowid);
    if (type == "view") readOnlyReason_ = named + " is a view";
  } else if (readOnlyReason_.empty()) {
    TableKind(db, table, type, withoutRowid);
  }
  if (readOnlyReason_.empty()) {
    // Virtual tables, and names whose lookup failed (empty type), fall under "is not a table".
    if (withoutRowid)
      readOnlyReason_ = table + " is a WITHOUT ROWID table";
    else if (type != "table")
      readOnlyReason_ = table + " is not a table";
  }

  // The statement that is run: the probe's text with the rowid in front.
  std::unique_ptr<TStmt> run;
  if (readOnlyReason_.empty()) {
    const std::size_t p = AfterSelect(sql);
    if (p != String::npos) {
      // The rewritten statement counts only when it gives one more column and every other column
      // keeps its table and origin. "SELECT a FROM t UNION SELECT a FROM t" fails, for example,
      // because the first part of the UNION then has two columns.
      run = std::make_unique<TStmt>(db, "SELECT rowid," + sql.substr(p));
      bool same = run->Ok() && sqlite3_column_count(**run) == n + 1;
      for (int i = 0; same && i < n; ++i) {
        const char* t = sqlite3_column_table_name(**run, i + 1);
        const char* o = sqlite3_column_origin_name(**run, i + 1);
        same = t && o && SameText(t, table) && columns_[static_cast<std::size_t>(i)] == o;
      }
      if (!same) run.reset();
    }
    if (!run) readOnlyReason_ = "its rows cannot be matched to rows of " + table;
  }
  if (readOnlyReason_.empty()) updateTable_ = table;
  // The column offset of the fields: 1 when the rowid leads the result, 0 for the probe.
  const int first = run ? 1 : 0;
  sqlite3_stmt* st = run ? **run : *probe;

  std::vector<TFieldType> kinds(static_cast<std::size_t>(n));
  // The first row is fetched before the fields are made, because columns without a declared type
  // take their kind from that row's value. With no rows they become ftString.
  int rc = sqlite3_step(st);
  for (int i = 0; i < n; ++i) {
    const char* decl = sqlite3_column_decltype(st, i + first);
    kinds[static_cast<std::size_t>(i)] =
        decl ? KindOfDecl(decl) : rc == SQLITE_ROW ? KindOfValue(st, i + first) : ftString;
    AddField(sqlite3_column_name(st, i + first), kinds[static_cast<std::size_t>(i)]);
  }
  std::int64_t rowNo = 0;
  for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
    // A writable row is keyed by its rowid, which Post and Delete use in their WHERE clause;
    // read-only rows get 1, 2, 3 and so on.
    TVariant* row = NewRecord(first ? sqlite3_column_int64(st, 0) : ++rowNo);
    for (int i = 0; i < n; ++i) row[i] = ReadValue(st, i + first, kinds[static_cast<std::size_t>(i)]);
  }
  // A step result other than DONE, such as a busy database, raises after the rows read so far.
  // Both statements are finalised as the TStmt objects go out of scope.
  if (rc != SQLITE_DONE) throw EDatabaseError(DisplayName() + ": Cannot open " + TargetName() + ": " + ErrMsg(db));
}

void TSQLiteDataSet::InternalClose() {
  // Clears the writability state that InternalOpen rebuilds.
  updateTable_.clear();
  readOnlyReason_.clear();
  columns_.clear();
}

namespace {
// Runs `write` inside a savepoint; on failure rolls it back and raises
// EDatabaseError "<what> <table>: <SQLite's message>".
template <class F>
void InSavepoint(sqlite3* db, const String& what, const String& table, F&& write) {
  const auto fail = [&](const String& msg) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow. The
    // exception is returned, and the caller throws it.
    sqlite3_exec(db, "ROLLBACK TO vozez_post; RELEASE vozez_post", nullptr, nullptr, nullptr);
    return EDatabaseError(what + " " + table + ": " + msg);
  };
  // Nothing has started yet when the savepoint itself fails, so there is nothing to roll back.
  if (sqlite3_exec(db, "SAVEPOINT vozez_post", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw EDatabaseError(what + " " + table + ": " + ErrMsg(db));
  String err;
  try {
    err = write();
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK TO vozez_post; RELEASE vozez_post", nullptr, nullptr, nullptr);
    throw;
  }
  if (!err.empty()) throw fail(err);
  // RELEASE commits when no outer transaction is open. If it fails, for example because the
  // database is busy, the changes are rolled back as for any other error.
  if (sqlite3_exec(db, "RELEASE vozez_post", nullptr, nullptr, nullptr) != SQLITE_OK) throw fail(ErrMsg(db));
}
}  // namespace

void TSQLiteDataSet::InternalPost(bool inserting, std::int64_t& key, const std::vector<TVariant>& oldValues,
                                  std::vector<TVariant>& values) {
  CheckCanModify();
  sqlite3* db = Db();
  const String table = DoubleQuoted(updateTable_);
  std::vector<std::size_t> cols;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (inserting ? !values[i].IsNull() : !VarEquals(oldValues[i], values[i])) cols.push_back(i);
  // An update that changes nothing runs no statement and leaves key and values as they are.
  if (!inserting && cols.empty()) return;

  // The results go into locals, and key and values are replaced only after the savepoint succeeds.
  // A failure therefore leaves the record being edited untouched.
  std::int64_t newKey = key;
  std::vector<TVariant> stored(values.size());
  InSavepoint(db, "Cannot post to table", updateTable_, [&]() -> String {
    String sql;
    if (inserting) {
      if (cols.empty()) {
        // An insert whose values are all null lets every column take its default.
        sql = "INSERT INTO " + table + " DEFAULT VALUES";
      } else {
        String names, marks;
        for (std::size_t c : cols) {
          if (!names.empty()) names += ", ", marks += ", ";
          names += DoubleQuoted(columns_[c]);
          marks += "?";
        }
        sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
      }
    } else {
      String sets;
      for (std::size_t c : cols) sets += (sets.empty() ? "" : ", ") + DoubleQuoted(columns_[c]) + " = ?";
      sql = "UPDATE " + table + " SET " + sets + " WHERE rowid = ?";
    }
    TStmt st(db, sql);
    if (!st.Ok()) return ErrMsg(db);
    // Parameters are numbered from 1 in column order. With two changed columns, the rowid is bound
    // as ?3.
    int i = 1;
    for (std::size_t c : cols)
      if (Bind(*st, i++, values[c]) != SQLITE_OK) return ErrMsg(db);
    if (!inserting) sqlite3_bind_int64(*st, i, key);
    if (st.Step() != SQLITE_DONE) return ErrMsg(db);
    // An update of a rowid that was deleted meanwhile changes 0 rows. sqlite3_changes does not
    // count rows changed by triggers.
    if (sqlite3_changes(db) != 1) return "the record is no longer in the table";
    if (inserting) newKey = sqlite3_last_insert_rowid(db);

    // The row as stored (defaults, affinity conversions, triggers).
    String names;
    // Reads the row back by its stored column names, so defaults, type conversions and trigger
    // changes reach the dataset. Each value is converted by its field's DataType.
    for (const String& c : columns_) names += (names.empty() ? "" : ", ") + DoubleQuoted(c);
    TStmt back(db, "SELECT " + names + " FROM " + table + " WHERE rowid = ?");
    if (!back.Ok()) return ErrMsg(db);
    sqlite3_bind_int64(*back, 1, newKey);
    if (back.Step() != SQLITE_ROW) return "the record is no longer in the table";
    for (std::size_t c = 0; c < stored.size(); ++c)
      stored[c] = ReadValue(*back, static_cast<int>(c), Fields(static_cast<int>(c))->DataType());
    return String();
  });
  key = newKey;
  values = std::move(stored);
}

void TSQLiteDataSet::InternalDelete(std::int64_t key) {
  CheckCanModify();
  sqlite3* db = Db();
  // Uses the same savepoint and error pattern as Post. A rowid that no longer exists deletes 0
  // rows and is reported as gone.
  InSavepoint(db, "Cannot delete from table", updateTable_, [&]() -> String {
    TStmt st(db, "DELETE FROM " + DoubleQuoted(updateTable_) + " WHERE rowid = ?");
    if (!st.Ok()) return ErrMsg(db);
    sqlite3_bind_int64(*st, 1, key);
    if (st.Step() != SQLITE_DONE) return ErrMsg(db);
    if (sqlite3_changes(db) != 1) return "the record is no longer in the table";
    return String();
  });
}

// ---------------------------------------------------------------------------
// Table and query

const TClassInfo& TSQLiteTable::StaticClass() {
  using P = TProp<TSQLiteTable>;
  static const TClassInfo info(
      "TSQLiteTable", &TSQLiteDataSet::StaticClass(), Constructor<TSQLiteTable>(), nullptr,
      {P::Str("TableName", &TSQLiteTable::TableName, &TSQLiteTable::SetTableName)}, {});
  return info;
}

void TSQLiteTable::SetTableName(const String& name) {
  if (name == tableName_) return;
  // Closes first, so the loaded rows always belong to tableName_.
  Close();
  tableName_ = name;
}

String TSQLiteTable::SelectSQL() const {
  if (tableName_.empty()) throw EDatabaseError(DisplayName() + ": TableName is not set");
  // This text passes AfterSelect, so a writable table is read with "SELECT rowid,* FROM ...".
  return "SELECT * FROM " + DoubleQuoted(tableName_);
}

const TClassInfo& TSQLiteQuery::StaticClass() {
  using P = TProp<TSQLiteQuery>;
  static const TClassInfo info("TSQLiteQuery", &TSQLiteDataSet::StaticClass(), Constructor<TSQLiteQuery>(),
                               nullptr, {P::Object("SQL", &TSQLiteQuery::SQL, &TSQLiteQuery::SetSQL)}, {});
  return info;
}

TSQLiteQuery::TSQLiteQuery(TComponent* owner) : TSQLiteDataSet(owner), sql_(std::make_unique<TStringList>()) {
  // Any edit of the lines closes the dataset through SQLChanged, so the rows never outlive the
  // text that produced them.
  sql_->SetOnChange(TNotifyEvent::Bind<&TSQLiteQuery::SQLChanged>(this));
}

TSQLiteQuery::~TSQLiteQuery() {
  Destroying();
  RunGuarded(this, [&] { Close(); });
  // Detached before sql_ is destroyed after this body, so its destruction cannot call SQLChanged
  // on this partly destroyed query.
  sql_->SetOnChange(nullptr);
}

void TSQLiteQuery::SetSQL(const TStrings* s) {
  if (s)
    sql_->Assign(s);
  else
    sql_->Clear();
}

void TSQLiteQuery::SQLChanged(TObject*) { Close(); }

String TSQLiteQuery::SelectSQL() const {
  const String text = sql_->Text();
  // Text made only of blanks or line breaks counts as empty.
  if (Trim(text).empty()) throw EDatabaseError(DisplayName() + ": SQL is empty");
  return text;
}

// Names the table once a writable one has been found; otherwise it says "the query".
String TSQLiteQuery::TargetName() const { return UpdateTable().empty() ? String("the query") : UpdateTable(); }

// Form files name these classes; they are known from start-up. The library's
// users are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_SQLiteDB() {
  // The function-local static makes the registration run once, however often this is called. The
  // comma operator turns the call into the bool result.
  static const bool registered = (RegisterClasses({&TSQLiteConnection::StaticClass(), &TSQLiteTable::StaticClass(),
                                                   &TSQLiteQuery::StaticClass()}), true);
  return registered;
}
namespace {
// Calls the function during static initialisation, so the classes are registered before main().
[[maybe_unused]] const bool unitRegistered = vozez_unit_SQLiteDB();
}  // namespace

}  // namespace vozez
