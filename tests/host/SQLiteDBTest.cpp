// The data layer over real SQLite files: reading, navigation, the seven
// notifications, posting and its failures, read-only datasets, the
// data-aware edit box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "SQLiteTestUtil.h"
#include "host/DBCtrls.h"
#include "host/Forms.h"
#include "host/SQLiteDB.h"

namespace vozez {
namespace {

using sqltest::Exec;
using sqltest::Rows;

// Records every notification a link gets, with the field or distance.
class TRecordingLink : public TDataLink {
 public:
  // The log is not owned and must outlive the link. The tag prefixes each entry, so two links can
  // share one log and still be told apart.
  explicit TRecordingLink(std::vector<String>* log, String tag = "") : log_(log), tag_(std::move(tag)) {}
  bool control = false;
  // ControlLink reports the public control flag, which lets one link act as a control link when
  // ordering is tested.
  bool ControlLink() const override { return control; }

 protected:
  void ActiveChanged() override { Add("ActiveChanged"); }
  void DataSetChanged() override { Add("DataSetChanged"); }
  void DataSetScrolled(int d) override { Add("DataSetScrolled(" + IntToStr(d) + ")"); }
  void EditingChanged() override { Add("EditingChanged"); }
  void LayoutChanged() override { Add("LayoutChanged"); }
  // A change with no field is logged as "nil".
  void RecordChanged(TField* f) override { Add("RecordChanged(" + (f ? f->FieldName() : String("nil")) + ")"); }
  void UpdateData() override { Add("UpdateData"); }

 private:
  void Add(const String& s) { log_->push_back(tag_ + s); }
  std::vector<String>* log_;
  String tag_;
};

// TempDirTest provides db_ and dir_. SetUp writes a three-row customer table straight to the file,
// then creates a connection and a dataset over that table, neither of them open yet.
class SQLiteDBTest : public sqltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The declared column types give one field kind each. The defaults on balance and visits fill
    // appended rows, and name's UNIQUE constraint is used to make a post fail.
    Exec(db_,
         "CREATE TABLE customer (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL UNIQUE, city TEXT,"
         " balance REAL DEFAULT 0, active BOOLEAN, joined DATETIME, photo BLOB, visits INT DEFAULT 7);"
         "INSERT INTO customer VALUES (1, 'Ann', 'Paris', 10.5, 1, '2024-01-02 03:04:05', x'0102', 3);"
         "INSERT INTO customer VALUES (2, 'Bob', 'Lyon', -2, 0, '2023-12-31', NULL, 4);"
         "INSERT INTO customer VALUES (3, 'Cid', NULL, 0, NULL, NULL, NULL, 5);");
    conn = std::make_unique<TSQLiteConnection>(nullptr);
    conn->SetDatabaseName(db_);
    table = std::make_unique<TSQLiteTable>(nullptr);
    table->SetName("Customers");
    table->SetConnection(conn.get());
    table->SetTableName("customer");
  }
  void TearDown() override {
    // The dataset is released first, then its connection, then the temporary directory.
    table.reset();
    conn.reset();
    TempDirTest::TearDown();
  }
  // Reads every row from the file through Rows in rowid order, independently of the dataset, so
  // tests can compare what is actually stored.
  std::vector<String> Dump() { return Rows(db_, "SELECT * FROM customer ORDER BY rowid"); }
  /// Attaches `link` to `src` and `src` to the table.
  void Follow(TDataSource& src, TDataLink& link) {
    // The link is attached before the dataset, so the notification sent when the dataset opens
    // reaches it.
    link.SetDataSource(&src);
    src.SetDataSet(table.get());
  }

  std::unique_ptr<TSQLiteConnection> conn;
  std::unique_ptr<TSQLiteTable> table;
};

TEST_F(SQLiteDBTest, FieldKindsComeFromTheDeclaredTypes) {
  table->Open();
  ASSERT_EQ(table->FieldCount(), 8);
  const struct {
    const char* name;
    TFieldType type;
    const char* first;
  } cases[] = {{"id", ftInteger, "1"},       {"name", ftString, "Ann"},  {"city", ftMemo, "Paris"},
               {"balance", ftFloat, "10.5"}, {"active", ftBoolean, "True"},
               {"joined", ftDateTime, nullptr}, {"photo", ftBlob, "0102"}, {"visits", ftInteger, "3"}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(table->Fields(i)->FieldName(), cases[i].name);
    EXPECT_EQ(table->Fields(i)->DataType(), cases[i].type);
    if (cases[i].first) {
      EXPECT_EQ(table->Fields(i)->AsString(), cases[i].first);
    }
  }
  // Field names are matched without regard to case, so "JOINED" finds joined. An unknown name
  // raises EDatabaseError.
  EXPECT_DOUBLE_EQ(table->FieldByName("JOINED")->AsDateTime(),
                   EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 0));
  EXPECT_THROW(table->FieldByName("nope"), EDatabaseError);
}

TEST_F(SQLiteDBTest, NavigationSetsBofAndEof) {
  table->Open();
  EXPECT_TRUE(table->Bof());
  EXPECT_FALSE(table->Eof());
  EXPECT_EQ(table->RecordCount(), 3);
  table->Next();
  EXPECT_EQ(table->FieldByName("name")->AsString(), "Bob");
  EXPECT_FALSE(table->Bof());
  // MoveBy returns the number of rows actually moved. From row 2 of 3 only 1 step forward is
  // possible, and trying to go further sets Eof.
  EXPECT_EQ(table->MoveBy(5), 1);
  EXPECT_TRUE(table->Eof());
  EXPECT_EQ(table->RecNo(), 3);
  table->Next();
  EXPECT_TRUE(table->Eof());
  // From row 3, a move of -10 stops after -2 at the first row and sets Bof.
  EXPECT_EQ(table->MoveBy(-10), -2);
  EXPECT_TRUE(table->Bof());
  table->Last();
  EXPECT_EQ(table->FieldByName("name")->AsString(), "Cid");
  EXPECT_TRUE(table->FieldByName("city")->IsNull());
  table->Close();
  // Closing drops the field list, so FieldCount returns to 0.
  EXPECT_EQ(table->FieldCount(), 0);
}

TEST_F(SQLiteDBTest, NotificationsArriveAtTheDocumentedMoments) {
  std::vector<String> log;
  TDataSource src(nullptr);
  TRecordingLink link(&log);
  Follow(src, link);
  // The steps run in order on one dataset, and the log is cleared before each, so each expected
  // list is exactly what that step sends. Post sends UpdateData, then EditingChanged, then
  // DataSetChanged. Moving off an appended record posts it before scrolling (-3, from row 4 to row
  // 1). The second MoveBy at the end sends nothing. Closing while editing cancels the edit before
  // ActiveChanged.
  const struct {
    const char* what;
    std::function<void()> act;
    std::vector<String> expected;
  } steps[] = {
      {"open", [&] { table->Open(); }, {"ActiveChanged"}},
      {"next", [&] { table->Next(); }, {"DataSetScrolled(1)"}},
      {"next at the end moves nowhere", [&] { table->MoveBy(1); table->MoveBy(1); }, {"DataSetScrolled(1)"}},
      {"first", [&] { table->First(); }, {"DataSetScrolled(-2)"}},
      {"edit", [&] { table->Edit(); }, {"EditingChanged"}},
      {"set a field", [&] { table->FieldByName("city")->SetAsString("Rome"); }, {"RecordChanged(city)"}},
      {"post", [&] { table->Post(); }, {"UpdateData", "EditingChanged", "DataSetChanged"}},
      {"edit and cancel", [&] { table->Edit(); table->Cancel(); },
       {"EditingChanged", "EditingChanged", "DataSetChanged"}},
      {"append", [&] { table->Append(); }, {"EditingChanged", "DataSetChanged"}},
      {"navigation posts first", [&] { table->FieldByName("name")->SetAsString("Dan"); table->First(); },
       {"RecordChanged(name)", "UpdateData", "EditingChanged", "DataSetChanged", "DataSetScrolled(-3)"}},
      {"delete", [&] { table->Delete(); }, {"DataSetChanged"}},
      {"layout", [&] { table->FieldByName("city")->SetDisplayLabel("Town"); }, {"LayoutChanged"}},
      {"close while editing", [&] { table->Edit(); table->Close(); },
       {"EditingChanged", "EditingChanged", "DataSetChanged", "ActiveChanged"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    log.clear();
    s.act();
    EXPECT_EQ(log, s.expected);
  }
  // Ann's row, edited to Rome, was removed by the delete step, and the appended Dan row is kept
  // with a null city.
  EXPECT_EQ(Rows(db_, "SELECT name, city FROM customer ORDER BY rowid"),
            (std::vector<String>{"Bob|Lyon", "Cid|NULL", "Dan|NULL"}));
}

// The control link is attached after the observer, yet it must receive UpdateData first.
TEST_F(SQLiteDBTest, ControlLinksGetUpdateDataFirst) {
  std::vector<String> log;
  TDataSource src(nullptr);
  TRecordingLink observer(&log, "observer:"), control(&log, "control:");
  control.control = true;
  observer.SetDataSource(&src);  // attached first
  control.SetDataSource(&src);
  src.SetDataSet(table.get());
  table->Open();
  table->Edit();
  log.clear();
  table->Post();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "control:UpdateData");
  EXPECT_EQ(log[1], "observer:UpdateData");
}

TEST_F(SQLiteDBTest, PostWritesByRowidAndReadsTheStoredRowBack) {
  table->Open();
  table->Next();
  table->Edit();
  // OldValue keeps the loaded value through all the edits until the post.
  EXPECT_TRUE(table->FieldByName("city")->OldValue() == TVariant(String("Lyon")));
  table->FieldByName("city")->SetAsString("Nice");
  table->FieldByName("active")->SetAsBoolean(true);
  table->FieldByName("joined")->SetAsDateTime(EncodeDate(2025, 6, 7) + EncodeTime(8, 9, 10, 11));
  EXPECT_TRUE(table->FieldByName("city")->OldValue() == TVariant(String("Lyon")));
  table->Post();
  EXPECT_EQ(table->State(), dsBrowse);
  // The boolean is stored as 1 and the date-time as text with milliseconds, so 11 ms becomes
  // ".011".
  EXPECT_EQ(Rows(db_, "SELECT city, active, joined FROM customer WHERE id = 2"),
            (std::vector<String>{"Nice|1|2025-06-07 08:09:10.011"}));

  // An insert: null old values, column defaults filled in, a new rowid.
  table->Append();
  EXPECT_TRUE(table->FieldByName("name")->OldValue().IsNull());
  table->FieldByName("name")->SetAsString("Eve");
  table->FieldByName("photo")->SetValue(TVariant(TBytes{0xde, 0xad}));
  table->Post();
  // After the post, the stored row is read back, so the column default (visits 7) and the new
  // rowid 4 show up in the fields.
  EXPECT_EQ(table->FieldByName("visits")->AsInteger(), 7);
  EXPECT_EQ(table->FieldByName("id")->AsInteger(), 4);
  EXPECT_EQ(Rows(db_, "SELECT id, name, hex(photo), visits FROM customer WHERE name = 'Eve'"),
            (std::vector<String>{"4|Eve|DEAD|7"}));

  table->First();
  // Deleting the first row leaves the dataset on the next one, Bob.
  table->Delete();
  EXPECT_EQ(Rows(db_, "SELECT count(*) FROM customer WHERE id = 1"), (std::vector<String>{"0"}));
  EXPECT_EQ(table->FieldByName("name")->AsString(), "Bob");
}

// For each fault, row 2 is edited and posted. The post must raise a message naming the table and
// the cause. The dataset must stay in dsEdit with the typed values intact, and the file must be
// unchanged.
TEST_F(SQLiteDBTest, AFailedPostLeavesTheDatabaseAndTheEditBufferAlone) {
  const struct {
    const char* what;
    std::function<std::shared_ptr<void>()> arrange;  // holds the fault while alive
    const char* message;
  } cases[] = {
      {"constraint violation", [&] { return std::shared_ptr<void>(); }, "UNIQUE constraint failed: customer.name"},
      {"read-only file",
       [&] {
         // The connection is closed, the file made read-only and a ReadOnlyFileSeam held; the
         // connection is then reopened under those conditions.
         conn->Close();
         chmod(db_.c_str(), 0444);
         auto seam = std::make_shared<sqltest::ReadOnlyFileSeam>(db_);
         conn->Open();
         return std::shared_ptr<void>(seam);
       },
       "readonly database"},
      {"busy database",
       [&] {
         // A second handle on the same file runs BEGIN IMMEDIATE to hold the write lock. Its
         // deleter rolls back and closes the handle when the returned pointer is released at the
         // end of the case's block.
         auto other = std::shared_ptr<sqlite3>(nullptr, [](sqlite3* d) { sqlite3_close(d); });
         sqlite3* d = nullptr;
         sqlite3_open(db_.c_str(), &d);
         sqlite3_exec(d, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
         other.reset(d, [](sqlite3* h) { sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr); sqlite3_close(h); });
         return std::shared_ptr<void>(other);
       },
       "database is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The snapshot is taken before each fault is arranged, so the file can be compared after the
    // failed post and again after the fault is removed.
    const auto before = Dump();
    {
      auto fault = c.arrange();
      table->Open();
      table->Next();
      table->Edit();
      // Row 1 already has the name Ann, so this value breaks name's UNIQUE constraint.
      table->FieldByName("name")->SetAsString("Ann");  // taken by row 1
      table->FieldByName("city")->SetAsString("Oslo");
      try {
        table->Post();
        ADD_FAILURE() << "Post did not raise";
      } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("customer"), String::npos) << e.Message();
        EXPECT_NE(e.Message().find(c.message), String::npos) << e.Message();
      }
      EXPECT_EQ(table->State(), dsEdit);
      EXPECT_EQ(table->FieldByName("city")->AsString(), "Oslo");
      EXPECT_EQ(Dump(), before);
      table->Cancel();
      table->Close();
      conn->Close();
    }
    // The file's write permission is restored only after the fault holder has been released.
    chmod(db_.c_str(), 0644);
    EXPECT_EQ(Dump(), before);
  }
  // Once the fault is gone the same edit can be posted.
  table->Open();
  table->Next();
  table->Edit();
  table->FieldByName("city")->SetAsString("Oslo");
  table->Post();
  EXPECT_EQ(Rows(db_, "SELECT city FROM customer WHERE id = 2"), (std::vector<String>{"Oslo"}));
}

TEST_F(SQLiteDBTest, ARowDeletedBehindTheDatasetIsReported) {
  table->Open();
  // The row is deleted directly in the file. The dataset still holds its three loaded records, and
  // it is positioned on the deleted one.
  Exec(db_, "DELETE FROM customer WHERE id = 1");
  table->Edit();
  table->FieldByName("city")->SetAsString("Rome");
  EXPECT_THROW(table->Post(), EDatabaseError);
  EXPECT_EQ(table->State(), dsEdit);
  table->Cancel();
  // Both the post and the delete of the vanished row raise EDatabaseError. The dataset still
  // counts 3 records afterwards.
  EXPECT_THROW(table->Delete(), EDatabaseError);
  EXPECT_EQ(table->RecordCount(), 3);
}

TEST_F(SQLiteDBTest, ViewsWithoutRowidTablesAndJoinsOpenReadOnly) {
  Exec(db_,
       "CREATE VIEW rich AS SELECT * FROM customer WHERE balance > 0;"
       "CREATE TABLE tag (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID; INSERT INTO tag VALUES ('a', 'b');"
       "CREATE TABLE orders (oid INTEGER PRIMARY KEY, cust INT, total REAL); INSERT INTO orders VALUES (1, 1, 9);");
  TSQLiteQuery join(nullptr), single(nullptr);
  join.SetConnection(conn.get());
  join.SQL()->SetText("SELECT c.name, o.total FROM customer c JOIN orders o ON o.cust = c.id");
  single.SetConnection(conn.get());
  single.SQL()->SetText("select name, city from customer c where id = 2");
  TSQLiteTable view(nullptr), tag(nullptr);
  view.SetConnection(conn.get());
  view.SetTableName("rich");
  tag.SetConnection(conn.get());
  tag.SetTableName("tag");
  const struct {
    const char* what;
    TDataSet* ds;
    const char* reason;
  } cases[] = {{"view", &view, "rich is a view"},
               {"without rowid", &tag, "tag is a WITHOUT ROWID table"},
               {"join", &join, "do not all come from one table"}};
  // Each dataset opens and shows rows but reports CanModify false. Edit raises with a message
  // giving the reason, Append raises too, and the state stays dsBrowse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.ds->Open();
    EXPECT_GT(c.ds->RecordCount(), 0);
    EXPECT_FALSE(c.ds->CanModify());
    try {
      c.ds->Edit();
      ADD_FAILURE() << "Edit did not raise";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(e.Message().find(c.reason), String::npos) << e.Message();
    }
    EXPECT_THROW(c.ds->Append(), EDatabaseError);
    EXPECT_EQ(c.ds->State(), dsBrowse);
  }
  // A query over one rowid table can be edited.
  single.Open();
  // ReadOnlyReason is printed if this single-table query is refused.
  ASSERT_TRUE(single.CanModify()) << single.ReadOnlyReason();
  single.Edit();
  single.FieldByName("city")->SetAsString("Bern");
  single.Post();
  EXPECT_EQ(Rows(db_, "SELECT city FROM customer WHERE id = 2"), (std::vector<String>{"Bern"}));
}

TEST_F(SQLiteDBTest, OpenErrorsNameTheTable) {
  table->SetTableName("missing");
  try {
    // The open error must name the table and include the SQLite message, and the failed open
    // leaves the dataset inactive.
    table->Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find("missing"), String::npos) << e.Message();
    EXPECT_NE(e.Message().find("no such table"), String::npos) << e.Message();
  }
  EXPECT_FALSE(table->Active());
  TSQLiteConnection bad(nullptr);
  bad.SetDatabaseName(dir_ + "/no/such/dir/x.db");
  // A database path inside a directory that does not exist makes the connection's Open raise
  // EDatabaseError.
  EXPECT_THROW(bad.Open(), EDatabaseError);
}

TEST_F(SQLiteDBTest, AFreedDataSourceDetachesItsLinks) {
  std::vector<String> log;
  TRecordingLink link(&log);
  {
    // The source is destroyed at the end of this block. Its link then has no data source, and only
    // the open notification was logged before that.
    TDataSource src(nullptr);
    src.SetDataSet(table.get());
    link.SetDataSource(&src);
    table->Open();
    log.clear();
  }
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_EQ(log, (std::vector<String>{"ActiveChanged"}));
  table->Close();  // no link left to reach
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(SQLiteDBTest, DBEditShowsEditsAndPostsItsField) {
  TForm form(nullptr);
  TDataSource src(&form);
  src.SetDataSet(table.get());
  // The form owns both the data source and the edit box.
  auto* edit = new TDBEdit(&form);
  edit->SetDataSource(&src);
  edit->SetDataField("city");
  table->Open();
  EXPECT_EQ(edit->Text(), "Paris");
  table->Next();
  EXPECT_EQ(edit->Text(), "Lyon");
  // Typing puts the dataset into dsEdit but leaves the field unchanged. Post then writes the
  // edit's text to the row and clears Modified.
  edit->SetText("Genoa");  // typing
  EXPECT_EQ(table->State(), dsEdit);
  EXPECT_TRUE(edit->Modified());
  EXPECT_EQ(table->FieldByName("city")->AsString(), "Lyon");  // not yet in the field
  table->Post();
  EXPECT_EQ(Rows(db_, "SELECT city FROM customer WHERE id = 2"), (std::vector<String>{"Genoa"}));
  EXPECT_FALSE(edit->Modified());
  table->Close();
  // Closing the dataset empties the edit box.
  EXPECT_EQ(edit->Text(), "");
}

}  // namespace
}  // namespace vozez

namespace vozez {
namespace {

TEST_F(SQLiteDBTest, DisconnectingOrFreeingTheConnectionClosesItsDatasets) {
  std::vector<String> log;
  TDataSource src(nullptr);
  TRecordingLink link(&log);
  Follow(src, link);
  table->Open();
  // Opening the table connected the connection. Closing the connection closes the table, so the
  // link sees ActiveChanged once for the open and once for the close.
  EXPECT_TRUE(conn->Connected());  // opened on demand
  conn->Close();
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(log, (std::vector<String>{"ActiveChanged", "ActiveChanged"}));
  table->Open();
  // Freeing the connection closes the table and clears its Connection, and opening the table
  // afterwards raises EDatabaseError.
  conn.reset();
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Connection(), nullptr);
  EXPECT_THROW(table->Open(), EDatabaseError);
}

}  // namespace
}  // namespace vozez
