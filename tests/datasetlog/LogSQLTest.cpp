// The statement builder and the table-name rule over real SQLite datasets
// and small published-property fixtures.
#include <gtest/gtest.h>

#include <memory>

#include "../host/SQLiteTestUtil.h"
#include "datasetlog/LogSQL.h"
#include "host/SQLiteDB.h"

namespace vozez {
namespace {

using sqltest::Exec;
using sqltest::Rows;

// Each test gets a fresh CUSTOMER table with one row and a TSQLiteTable opened on it. The global
// format settings are saved here and restored in TearDown.
class LogSQLTest : public sqltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The columns cover the cases below: a name with a blank ("Zip Code"), a name holding a double
    // quote (Sa"id), a REAL, a BLOB, and NULL in Note and Sa"id so there are null old values. The
    // row holds City Paris, Zip Code Lyon, Amount 2.5 and Pic bytes 00 ff.
    Exec(db_,
         "CREATE TABLE CUSTOMER (Id INTEGER PRIMARY KEY, City VARCHAR(20), \"Zip Code\" VARCHAR(20),"
         " Note TEXT, Amount REAL, Pic BLOB, \"Sa\"\"id\" VARCHAR(9));"
         "INSERT INTO CUSTOMER VALUES (1, 'Paris', 'Lyon', NULL, 2.5, x'00ff', NULL);");
    conn = std::make_unique<TSQLiteConnection>(nullptr);
    conn->SetDatabaseName(db_);
    table = std::make_unique<TSQLiteTable>(nullptr);
    table->SetConnection(conn.get());
    table->SetTableName("CUSTOMER");
    table->Open();
    // FormatSettings() is process-wide state. Without this copy, the decimal-comma case would
    // change how later tests format numbers.
    saved = FormatSettings();
  }
  void TearDown() override {
    FormatSettings() = saved;
    // The table is reset before the connection because it holds the raw pointer taken from
    // conn.get().
    table.reset();
    conn.reset();
    TempDirTest::TearDown();
  }
  // Returns the table's field with that name.
  TField* F(const char* name) { return table->FieldByName(name); }

  std::unique_ptr<TSQLiteConnection> conn;
  std::unique_ptr<TSQLiteTable> table;
  TFormatSettings saved;
};

// Only the changed fields appear in SET. WHERE compares each of them with its value before the
// edit. Lines are joined with CR LF, values are written in double quotes, and only the name with a
// blank is quoted.
TEST_F(LogSQLTest, TheWorkedUpdateExampleByteForByte) {
  table->Edit();
  F("City")->SetAsString("Rome");
  F("Zip Code")->SetAsString("Nice");
  EXPECT_EQ(BuildSQLStatement(table.get()),
            "UPDATE CUSTOMER\r\n"
            "SET\r\n"
            "  City=\"Rome\", \"Zip Code\"=\"Nice\"\r\n"
            "WHERE\r\n"
            "  (City=\"Paris\") AND (\"Zip Code\"=\"Lyon\")");
}

// Only the fields given a value appear in the column list, in field order.
TEST_F(LogSQLTest, TheInsertIsFourLines) {
  table->Append();
  F("City")->SetAsString("Rome");
  F("Zip Code")->SetAsString("Nice");
  EXPECT_EQ(BuildSQLStatement(table.get()),
            "INSERT INTO CUSTOMER\r\n"
            "  (City, \"Zip Code\")\r\n"
            "VALUES\r\n"
            "  (\"Rome\", \"Nice\")");
}

// Each case arranges an edit on the same row and checks the statement. An empty expectation means
// the builder returns nothing: no edit, no real change, or an insert without values.
TEST_F(LogSQLTest, CasesOfStatesValuesAndNames) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* expected;
  } cases[] = {
      {"browse state", [&] {}, ""},
      {"edit without a change", [&] { table->Edit(); }, ""},
      {"value set to what it was", [&] { table->Edit(); F("City")->SetAsString("Paris"); }, ""},
      {"insert without values", [&] { table->Append(); }, ""},
      {"null new value", [&] { table->Edit(); F("City")->Clear(); },
       "UPDATE CUSTOMER\r\nSET\r\n  City=\"\"\r\nWHERE\r\n  (City=\"Paris\")"},
      {"null old value", [&] { table->Edit(); F("Note")->SetAsString("hi"); },
       "UPDATE CUSTOMER\r\nSET\r\n  Note=\"hi\"\r\nWHERE\r\n  (Note=\"\")"},
      {"a null inserted value takes no part", [&] { table->Append(); F("City")->Clear(); F("Note")->SetAsString("x"); },
       "INSERT INTO CUSTOMER\r\n  (Note)\r\nVALUES\r\n  (\"x\")"},
      {"quotes in a value are doubled", [&] { table->Edit(); F("City")->SetAsString("a\"b\"\""); },
       "UPDATE CUSTOMER\r\nSET\r\n  City=\"a\"\"b\"\"\"\"\"\r\nWHERE\r\n  (City=\"Paris\")"},
      {"quotes in a name are doubled", [&] { table->Edit(); F("Sa\"id")->SetAsString("x"); },
       "UPDATE CUSTOMER\r\nSET\r\n  \"Sa\"\"id\"=\"x\"\r\nWHERE\r\n  (\"Sa\"\"id\"=\"\")"},
      {"blob as hexadecimal", [&] { table->Edit(); F("Pic")->SetValue(TVariant(TBytes{0xab, 0x01})); },
       "UPDATE CUSTOMER\r\nSET\r\n  Pic=\"AB01\"\r\nWHERE\r\n  (Pic=\"00FF\")"},
      {"decimal comma of the locale",
       [&] {
         // With a comma as separator, 3.75 is written as "3,75" and the old 2.5 as "2,5". So
         // values go through the locale's float formatting, not SQLite's text.
         FormatSettings().DecimalSeparator = ',';
         table->Edit();
         F("Amount")->SetAsFloat(3.75);
       },
       "UPDATE CUSTOMER\r\nSET\r\n  Amount=\"3,75\"\r\nWHERE\r\n  (Amount=\"2,5\")"},
      {"an integer set to the same value as text", [&] { table->Edit(); F("Id")->SetAsString("1"); }, ""},
  };
  // Each case restores the format settings and ends with Cancel. This puts the table back in
  // browse mode on the unchanged row, so the next case starts from Paris/Lyon/2.5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FormatSettings() = saved;
    c.arrange();
    EXPECT_EQ(BuildSQLStatement(table.get()), c.expected);
    table->Cancel();
  }
  // A null dataset gives an empty string rather than failing.
  EXPECT_EQ(BuildSQLStatement(nullptr), "");
}

// The statement is built from the edit, run against a copy taken before the edit, and the two
// files must then hold the same rows.
TEST_F(LogSQLTest, AnUpdateAppliedToACopyGivesThePostedRow) {
  Exec(db_, "INSERT INTO CUSTOMER VALUES (2, 'Oslo', '0150', 'n', 7, NULL, 'q')");
  const String copy = dir_ + "/copy.db";
  std::filesystem::copy_file(db_, copy);
  // Refresh makes the table see row 2, which was inserted behind its back. Last then moves to that
  // row.
  table->Refresh();
  table->Last();
  table->Edit();
  F("City")->SetAsString("Bergen");
  F("Zip Code")->SetAsString("5003");
  F("Amount")->SetAsFloat(8.25);
  // This has to happen before Post, because after Post the table is back in browse state, and the
  // browse case shows that gives "".
  const String sql = BuildSQLStatement(table.get());
  table->Post();
  Exec(copy, sql);
  const String q = "SELECT * FROM CUSTOMER ORDER BY Id";
  // Every row of the copy must match the posted database, so the WHERE clause hit only row 2.
  EXPECT_EQ(Rows(copy, q), Rows(db_, q));
  EXPECT_EQ(Rows(db_, "SELECT City, \"Zip Code\", Amount FROM CUSTOMER WHERE Id = 2"),
            (std::vector<String>{"Bergen|5003|8.25"}));
}

// Datasets that publish TableName or SQL in other shapes.
class TNamedSet : public TObject {
  VOZEZ_CLASS(TNamedSet, TObject)
 public:
  // A string TableName property is the shape whose value the name rule uses directly, dropping any
  // extension.
  String TableName() const { return name; }
  void SetTableName(const String& v) { name = v; }
  String name;
};
// TableName is registered as a string property with a getter and setter, so it is visible through
// the class info.
const TClassInfo& TNamedSet::StaticClass() {
  using P = TProp<TNamedSet>;
  static const TClassInfo info("TNamedSet", &TObject::StaticClass(), nullptr, nullptr,
                               {P::Str("TableName", &TNamedSet::TableName, &TNamedSet::SetTableName)}, {});
  return info;
}

// TableName is an integer and SQL is a plain string here. Neither shape is used, so the expected
// name is "".
class TOddSet : public TObject {
  VOZEZ_CLASS(TOddSet, TObject)
 public:
  int TableName() const { return 7; }
  void SetTableName(int) {}
  String SQL() const { return "select * from notalist"; }
  void SetSQL(const String&) {}
};
const TClassInfo& TOddSet::StaticClass() {
  using P = TProp<TOddSet>;
  static const TClassInfo info("TOddSet", &TObject::StaticClass(), nullptr, nullptr,
                               {P::Int("TableName", &TOddSet::TableName, &TOddSet::SetTableName),
                                P::Str("SQL", &TOddSet::SQL, &TOddSet::SetSQL)},
                               {});
  return info;
}

// The integer TableName is passed over, and the name is taken from the string list published as
// SQL.
class TListSet : public TObject {
  VOZEZ_CLASS(TListSet, TObject)
 public:
  int TableName() const { return 7; }
  void SetTableName(int) {}
  TStrings* SQL() const { return lines.get(); }
  std::unique_ptr<TStringList> lines = std::make_unique<TStringList>();
};
const TClassInfo& TListSet::StaticClass() {
  using P = TProp<TListSet>;
  static const TClassInfo info("TListSet", &TObject::StaticClass(), nullptr, nullptr,
                               {P::Int("TableName", &TListSet::TableName, &TListSet::SetTableName),
                                P::Object("SQL", &TListSet::SQL)},
                               {});
  return info;
}

// In the expectations below, the name follows the first "FROM " in any letter case, even inside a
// word like "datefrom", and ends at a blank, CR or dot. With no "FROM " followed by a blank, the
// whole list text is kept up to its first dot, including its trailing CR LF.
TEST(GetDatasetTableNameTest, EveryListedCase) {
  const struct {
    const char* what;
    const char* sql;
    const char* expected;
  } sqlCases[] = {
      {"plain select", "select * from customer where id = 1", "customer"},
      {"two blanks after FROM", "SELECT * FROM  customer", ""},
      {"FROM at a line end", "SELECT a.x\r\nFROM\r\ncustomer", "SELECT a"},
      {"FROM at a line end, no dot", "SELECT x\r\nFROM\r\ncustomer", "SELECT x\r\nFROM\r\ncustomer\r\n"},
      {"FROM inside a longer word", "select datefrom x from t", "x"},
      {"qualified name keeps its first part", "select * from main.customer", "main"},
      {"name ends at CR", "select * from customer\r\nwhere 1", "customer"},
      {"no FROM at all", "pragma table_info", "pragma table_info\r\n"},
      {"empty text", "", ""},
      {"upper-casing is ASCII only", "select 'é' FROM orders", "orders"},
  };
  TListSet list;
  for (const auto& c : sqlCases) {
    SCOPED_TRACE(c.what);
    // SetText splits on line breaks, so the text read back ends with CR LF. That is why whole-text
    // results end that way.
    list.lines->SetText(c.sql);
    EXPECT_EQ(GetDatasetTableName(&list), c.expected);
  }
  // From a TableName property, everything from the dot on is dropped: "orders.dbf" gives "orders"
  // and ".x" gives "".
  TNamedSet named;
  const struct {
    const char* name;
    const char* expected;
  } nameCases[] = {{"orders.dbf", "orders"}, {"CUSTOMER", "CUSTOMER"}, {"", ""}, {".x", ""}};
  for (const auto& c : nameCases) {
    SCOPED_TRACE(c.name);
    named.name = c.name;
    EXPECT_EQ(GetDatasetTableName(&named), c.expected);
  }
  TOddSet odd;  // neither a string TableName nor a string-list SQL
  EXPECT_EQ(GetDatasetTableName(&odd), "");
  TStringList plain;  // no such properties
  EXPECT_EQ(GetDatasetTableName(&plain), "");
  // A null dataset gives an empty name.
  EXPECT_EQ(GetDatasetTableName(nullptr), "");
}

// The UPDATE's table name comes from the query's SQL text: CUSTOMER, cut at the blank before
// "where".
TEST_F(LogSQLTest, AQueryTakesItsNameFromTheSQLText) {
  TSQLiteQuery q(nullptr);
  q.SetConnection(conn.get());
  q.SQL()->SetText("select City, Note from CUSTOMER where Id = 1");
  q.Open();
  q.Edit();
  q.FieldByName("Note")->SetAsString("n");
  EXPECT_EQ(BuildSQLStatement(&q), "UPDATE CUSTOMER\r\nSET\r\n  Note=\"n\"\r\nWHERE\r\n  (Note=\"\")");
}

}  // namespace
}  // namespace vozez
