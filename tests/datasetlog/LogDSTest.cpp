// The dataset change log over a real SQLite table: UpdateStatus's filters
// and event order, the mends around data sources, controls and teardown,
// and a data module read from and written back to a form file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "../host/SQLiteTestUtil.h"
#include "datasetlog/LogDS.h"
#include "host/DBCtrls.h"
#include "host/Forms.h"
#include "host/SQLiteDB.h"
#include "host/Streaming.h"

namespace vozez {
namespace {

using sqltest::Exec;
using sqltest::Rows;

// A missing file gives an empty string instead of an error, so tests can compare the contents
// before any write.
String Slurp(const String& path) {
  TStringList l;
  if (!FileExists(path)) return String();
  l.LoadFromFile(path);
  return l.Text();
}

// Records the order of the outputs: statement, change, save, write.
class TProbeLog : public TQZDatasetLog {
 public:
  // The probe makes UpdateStatus public so tests can send single notifications directly.
  explicit TProbeLog(TComponent* owner) : TQZDatasetLog(owner) {}
  using TQZDatasetLog::UpdateStatus;
  // Each write is recorded and then passed on, so the log file is still written.
  void WriteAsString(const String& AName, const String& AValue) override {
    trail.push_back("write " + AName + " " + AValue);
    TQZDatasetLog::WriteAsString(AName, AValue);
  }
  void Statement(TObject*, const String& sql) { trail.push_back("statement " + sql); }
  // Records the event name and, if there is one, the field name. A non-empty replaceWith
  // overwrites the text that is passed on.
  void Change(TObject*, TQZLDBTypeEvent e, TField* f, String& text) {
    trail.push_back("change " + String(kQZLDBTypeEvent.Names[e]) + (f ? " " + f->FieldName() : String()));
    if (!replaceWith.empty()) text = replaceWith;
  }
  // The accept flag is only ever ANDed, so the probe can refuse a record but never accept one the
  // log refused.
  void Save(TObject*, String& text, bool& accept) {
    trail.push_back("save " + text);
    if (emptyText) text.clear();
    accept = accept && acceptAll;
  }
  // Binds the three handlers to this probe. SetUp calls it after the log is made active.
  void Bind() {
    SetOnSQLStatement(TQZLSQLStatementEvent::Bind<&TProbeLog::Statement>(this));
    SetOnChange(TQZLDataChangeEvent::Bind<&TProbeLog::Change>(this));
    SetOnSaveChange(TQZLSaveChangeEvent::Bind<&TProbeLog::Save>(this));
  }
  std::vector<String> trail;
  String replaceWith;
  bool emptyText = false;
  bool acceptAll = true;
};

// The part of a record after the date and time.
String Tail(const String& s) {
  // For "stamp dbeRecordChanged City:Lyon" this returns "dbeRecordChanged City:Lyon". A string
  // without " dbe" comes back unchanged.
  const auto p = s.find(" dbe");
  return p == String::npos ? s : s.substr(p + 1);
}

// Each test gets a two-row customer table in a temporary database, with the connection, table,
// data source and log made without owners. TearDown frees the log first, then the source, table
// and connection, so nothing is left pointing at an object that has already been freed.
class LogDSTest : public sqltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Exec(db_,
         "CREATE TABLE customer (id INTEGER PRIMARY KEY, City VARCHAR(20), Country VARCHAR(20) NOT NULL);"
         "INSERT INTO customer VALUES (1, 'Paris', 'FR'), (2, 'Rome', 'IT');");
    conn = std::make_unique<TSQLiteConnection>(nullptr);
    conn->SetDatabaseName(db_);
    table = std::make_unique<TSQLiteTable>(nullptr);
    table->SetConnection(conn.get());
    table->SetTableName("customer");
    src = std::make_unique<TDataSource>(nullptr);
    src->SetDataSet(table.get());
    log = std::make_unique<TProbeLog>(nullptr);
    log->SetLogFile(dir_ + "/changes.log");
    log->SetActive(true);
    log->Bind();
  }
  void TearDown() override {
    log.reset();
    src.reset();
    table.reset();
    conn.reset();
    TempDirTest::TearDown();
  }
  // The trail with dates cut off.
  std::vector<String> Trail() {
    std::vector<String> out;
    for (const String& s : log->trail) {
      const auto p = s.find(' ');
      const String kind = s.substr(0, p);
      String rest = s.substr(p + 1);
      // For a write the record name is kept and only the value's stamp is cut. The SQL of a
      // statement entry has no stamp, so it is kept whole.
      if (kind == "write") {  // "write NAME value"
        const auto q = rest.find(' ');
        out.push_back("write " + rest.substr(0, q) + " " + Tail(rest.substr(q + 1)));
      } else {
        out.push_back(kind == "statement" ? s : kind + " " + Tail(rest));
      }
    }
    return out;
  }

  std::unique_ptr<TSQLiteConnection> conn;
  std::unique_ptr<TSQLiteTable> table;
  std::unique_ptr<TDataSource> src;
  std::unique_ptr<TProbeLog> log;
};

// Opening, editing one field and posting give seven records in this order. Each file line is split
// at CRLF into its stamp and the part after it.
TEST_F(LogDSTest, AnEditLogsEveryNotificationInOrder) {
  const TDateTime before = Now();
  log->SetDataSource(src.get());
  table->Open();
  table->Edit();
  table->FieldByName("City")->SetAsString("Lyon");
  table->Post();
  const TDateTime after = Now();
  const String file = Slurp(log->LogFile());
  std::vector<String> lines, stamps;
  for (std::size_t p = 0; p < file.size();) {
    const auto e = file.find("\r\n", p);
    const String line = file.substr(p, e - p);
    lines.push_back(Tail(line));
    stamps.push_back(line.substr(0, line.find(" dbe")));
    p = e + 2;
  }
  EXPECT_EQ(lines, (std::vector<String>{"dbeActiveChanged", "dbeActiveChanged", "dbeEditingChanged",
                                        "dbeRecordChanged City:Lyon", "dbeUpdateData", "dbeEditingChanged",
                                        "dbeDataSetChanged"}));
  // Each line starts with FormatDateTime "c" of a moment during the test.
  std::vector<String> possible;
  // 1.0 / 86400 is one second in TDateTime days. Every formatted time from one second before the
  // test to one second after, in half-second steps, is allowed as a stamp.
  for (TDateTime t = before - 1.0 / 86400; t <= after + 1.0 / 86400; t += 0.5 / 86400)
    possible.push_back(FormatDateTime("c", t));
  for (const String& s : stamps) {
    SCOPED_TRACE(s);
    EXPECT_NE(std::find(possible.begin(), possible.end(), s), possible.end());
  }
}

TEST_F(LogDSTest, OutputsComeStatementChangeSaveWrite) {
  log->SetDataSource(src.get());
  table->Open();
  table->Edit();
  table->FieldByName("City")->SetAsString("Lyon");
  log->trail.clear();
  // The filter is narrowed after the edit, so only the post's dbeUpdateData notification is
  // recorded.
  log->SetFilterEvents({dbeUpdateData});
  table->Post();
  // The statement sets the new value and finds the row by the old one. It comes before the change,
  // save and write outputs.
  EXPECT_EQ(Trail(), (std::vector<String>{
                         "statement UPDATE customer\r\nSET\r\n  City=\"Lyon\"\r\nWHERE\r\n  (City=\"Paris\")",
                         "change dbeUpdateData", "save dbeUpdateData\r\n", "write CHANGE dbeUpdateData\r\n"}));
}

// Each case drives one UpdateStatus call against a single pending edit of City from Paris to Lyon.
TEST_F(LogDSTest, UpdateStatusCases) {
  log->SetDataSource(src.get());
  table->Open();
  table->Edit();
  table->FieldByName("City")->SetAsString("Lyon");
  TField* city = table->FieldByName("City");
  TField* country = table->FieldByName("Country");
  const struct {
    const char* what;
    std::function<void()> arrange;
    TQZLDBTypeEvent event;
    TField* field;
    std::vector<String> expected;
  } cases[] = {
      {"everything on", [] {}, dbeRecordChanged, city,
       {"change dbeRecordChanged City", "save dbeRecordChanged City:Lyon\r\n", "write CHANGE dbeRecordChanged City:Lyon\r\n"}},
      {"empty filter logs nothing, not even a statement", [&] { log->SetFilterEvents({}); }, dbeUpdateData,
       nullptr, {}},
      {"filter without dbeUpdateData builds no statement",
       [&] { log->SetFilterEvents(TQZLDBTypeEvents{dbeRecordChanged}); }, dbeUpdateData, nullptr, {}},
      {"monitored field matched ignoring case", [&] { log->MonitoredFields()->SetText("CITY"); },
       dbeRecordChanged, city,
       {"change dbeRecordChanged City", "save dbeRecordChanged City:Lyon\r\n", "write CHANGE dbeRecordChanged City:Lyon\r\n"}},
      {"unmonitored field held back", [&] { log->MonitoredFields()->SetText("City"); }, dbeRecordChanged, country,
       {}},
      {"any entry of several counts", [&] { log->MonitoredFields()->SetText("Zip\nCountry\nCity"); },
       dbeRecordChanged, city,
       {"change dbeRecordChanged City", "save dbeRecordChanged City:Lyon\r\n", "write CHANGE dbeRecordChanged City:Lyon\r\n"}},
      {"scroll logged regardless of the list", [&] { log->MonitoredFields()->SetText("Country"); },
       dbeDataSetScrolled, nullptr,
       {"change dbeDataSetScrolled", "save dbeDataSetScrolled\r\n", "write CHANGE dbeDataSetScrolled\r\n"}},
      {"record change without a field", [&] { log->MonitoredFields()->SetText("Country"); }, dbeRecordChanged,
       nullptr, {"change dbeRecordChanged", "save dbeRecordChanged\r\n", "write CHANGE dbeRecordChanged\r\n"}},
      {"Accept cleared: no write, change still called", [&] { log->acceptAll = false; }, dbeLayoutChanged, nullptr,
       {"change dbeLayoutChanged", "save dbeLayoutChanged\r\n"}},
      {"OnChange replaces the text", [&] { log->replaceWith = "mine\r\n"; }, dbeLayoutChanged, nullptr,
       {"change dbeLayoutChanged", "save mine\r\n", "write CHANGE mine\r\n"}},
      {"empty LogFile: events, no write", [&] { log->SetLogFile(""); }, dbeLayoutChanged, nullptr,
       {"change dbeLayoutChanged", "save dbeLayoutChanged\r\n"}},
      {"inactive: nothing at all", [&] { log->SetActive(false); }, dbeUpdateData, nullptr, {}},
      {"design state: nothing at all", [&] { log->SetDesigning(true); }, dbeUpdateData, nullptr, {}},
      {"update data with the statement first", [] {}, dbeUpdateData, nullptr,
       {"statement UPDATE customer\r\nSET\r\n  City=\"Lyon\"\r\nWHERE\r\n  (City=\"Paris\")", "change dbeUpdateData",
        "save dbeUpdateData\r\n", "write CHANGE dbeUpdateData\r\n"}},
  };
  // Saved so that the loop can restore the path after the case that empties LogFile.
  const String file = log->LogFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same settings: the full event range, no monitored fields, accept
    // on, no replacement, the log path set, active and not designing.
    log->SetFilterEvents(TQZLDBTypeEvents::Range(dbeUpdateData));
    log->MonitoredFields()->Clear();
    log->acceptAll = true;
    log->replaceWith.clear();
    log->SetLogFile(file);
    log->SetActive(true);
    log->SetDesigning(false);
    c.arrange();
    log->trail.clear();
    log->UpdateStatus(c.event, c.field);
    EXPECT_EQ(Trail(), c.expected);
  }
  // An emptied text reaches the write, which writes nothing for it.
  log->SetLogFile(file);
  log->SetActive(true);
  log->SetDesigning(false);
  log->SetFilterEvents(TQZLDBTypeEvents::Range(dbeUpdateData));
  log->acceptAll = true;
  log->emptyText = true;
  const String before = Slurp(file);
  log->trail.clear();
  log->UpdateStatus(dbeLayoutChanged, nullptr);
  EXPECT_EQ(Trail(), (std::vector<String>{"change dbeLayoutChanged", "save dbeLayoutChanged\r\n", "write CHANGE "}));
  EXPECT_EQ(Slurp(file), before);
}

// Without a dataset, or without a data source at all, dbeUpdateData still gives its change, save
// and write outputs, but no statement.
TEST_F(LogDSTest, UpdateDataWithoutADatasetBuildsNoStatement) {
  TDataSource empty(nullptr);
  log->SetDataSource(&empty);
  log->trail.clear();
  log->UpdateStatus(dbeUpdateData, nullptr);
  EXPECT_EQ(Trail(), (std::vector<String>{"change dbeUpdateData", "save dbeUpdateData\r\n",
                                          "write CHANGE dbeUpdateData\r\n"}));
  log->SetDataSource(nullptr);
  log->trail.clear();
  log->UpdateStatus(dbeUpdateData, nullptr);
  EXPECT_EQ(log->trail.size(), 3u);
}

TEST_F(LogDSTest, APendingEditInAControlIsInTheStatement) {
  TForm form(nullptr);
  auto* edit = new TDBEdit(&form);
  // The log is attached before the control. The control's typed value reaches the field during
  // Post, and the statement that the test checks carries that value.
  log->SetDataSource(src.get());  // the log's link is attached first
  edit->SetDataSource(src.get());
  edit->SetDataField("City");
  table->Open();
  edit->SetText("Milan");  // typed, not yet in the field
  log->trail.clear();
  table->Post();
  ASSERT_FALSE(log->trail.empty());
  const std::vector<String> t = Trail();
  EXPECT_EQ(t[0], "change dbeRecordChanged City");
  // The statement holds the typed value and appears exactly once.
  EXPECT_EQ(std::count(t.begin(), t.end(),
                       "statement UPDATE customer\r\nSET\r\n  City=\"Milan\"\r\nWHERE\r\n  (City=\"Paris\")"),
            1);
  EXPECT_EQ(Rows(db_, "SELECT City FROM customer WHERE id = 1"), (std::vector<String>{"Milan"}));
}

// When the log file cannot be written, Post throws EStreamError. The table stays in dsEdit with
// the new value and the row keeps its old value. After the path is fixed, the same Post succeeds.
TEST_F(LogDSTest, AnUnwritableLogInterruptsThePostAndLosesNothing) {
  log->SetDataSource(src.get());
  table->Open();
  table->Edit();
  table->FieldByName("City")->SetAsString("Lyon");
  log->SetLogFile(dir_ + "/missing/dir/changes.log");
  EXPECT_THROW(table->Post(), EStreamError);
  EXPECT_EQ(table->State(), dsEdit);
  EXPECT_EQ(table->FieldByName("City")->AsString(), "Lyon");
  EXPECT_EQ(Rows(db_, "SELECT City FROM customer WHERE id = 1"), (std::vector<String>{"Paris"}));
  log->SetLogFile(dir_ + "/changes.log");  // the user fixes it and retries
  table->Post();
  EXPECT_EQ(Rows(db_, "SELECT City FROM customer WHERE id = 1"), (std::vector<String>{"Lyon"}));
}

// Records the class name of every exception that reaches the application handler.
struct ExceptionCatcher : TObject {
  std::vector<String> seen;
  void OnException(TObject*, Exception& E) { seen.push_back(E.ClassName()); }
};

// The data source belongs to another module. Freeing it must detach the log, and the one write
// failure during that teardown must go to the application's exception handler rather than out of
// DestroyComponents.
TEST_F(LogDSTest, ADataSourceFreedElsewhereDetachesTheLogAndTeardownErrorsGoToTheApplication) {
  ExceptionCatcher catcher;
  Application()->SetOnException(TExceptionEvent::Bind<&ExceptionCatcher::OnException>(&catcher));
  TDataModule other(nullptr);
  auto* remote = new TDataSource(&other);
  remote->SetDataSet(table.get());
  log->SetDataSource(remote);
  table->Open();
  log->trail.clear();
  log->SetLogFile(dir_ + "/missing/dir/x.log");  // every write fails from here on
  other.DestroyComponents();                     // frees the data source
  // Unhooked before the checks, so the catcher holds only the teardown errors.
  Application()->SetOnException(nullptr);
  EXPECT_EQ(log->DataSource(), nullptr);
  // Guards the index, so a short trail fails the comparison instead of reading past the end.
  EXPECT_EQ(Trail().size() >= 2 ? Trail()[0] : String(), "change dbeActiveChanged");
  EXPECT_EQ(catcher.seen, (std::vector<String>{"EFCreateError"}));
  log->SetLogFile(dir_ + "/changes.log");
  // With the data source gone, closing and reopening the table must not reach the log.
  table->Close();  // nothing left that reaches the log
  log->trail.clear();
  table->Open();
  EXPECT_TRUE(log->trail.empty());
}

// A data module whose published methods the form file names.
class TCustomerModule : public TDataModule {
  VOZEZ_CLASS(TCustomerModule, TDataModule)
 public:
  explicit TCustomerModule(TComponent* owner) : TDataModule(owner) {}
  void LogSQL(TObject*, const String& sql) { statements.push_back(sql); }
  std::vector<String> statements;
};
// Publishes LogSQL under that name with the statement-event type, so a form file's OnSQLStatement
// = LogSQL resolves to this method.
const TClassInfo& TCustomerModule::StaticClass() {
  using P = TProp<TCustomerModule>;
  static const TClassInfo info("TCustomerModule", &TDataModule::StaticClass(), Constructor<TCustomerModule>(),
                               nullptr, {},
                               {P::Method<TQZLSQLStatementEvent, &TCustomerModule::LogSQL>("LogSQL")});
  return info;
}

TEST_F(LogDSTest, ADataModuleLoadsLogsAndWritesBackEqual) {
  // Both classes must be registered before the text is read, since the reader creates objects by
  // class name.
  RegisterClasses({&TCustomerModule::StaticClass(), &TQZDatasetLog::StaticClass()});
  const String text =
      "object Customers: TCustomerModule\n"
      "  object Connection1: TSQLiteConnection\n"
      "    DatabaseName = '" + db_ + "'\n"
      "    Connected = True\n"
      "  end\n"
      "  object Table1: TSQLiteTable\n"
      "    Active = True\n"
      "    Connection = Connection1\n"
      "    TableName = 'customer'\n"
      "  end\n"
      "  object DataSource1: TDataSource\n"
      "    DataSet = Table1\n"
      "  end\n"
      "  object Log1: TQZDatasetLog\n"
      "    Active = True\n"
      "    LogFile = '" + dir_ + "/module.xml'\n"
      "    Formatting = qzlfXML\n"
      "    DataSource = DataSource1\n"
      "    FilterEvents = [dbeActiveChanged, dbeRecordChanged, dbeUpdateData]\n"
      "    MonitoredFields = (\n"
      "      'City')\n"
      "    OnSQLStatement = LogSQL\n"
      "  end\n"
      "end\n";
  TCustomerModule module(nullptr);
  ReadComponentFromText(text, &module);
  auto* t = static_cast<TDataSet*>(module.FindComponent("Table1"));
  ASSERT_TRUE(t->Active());
  // Writing the module back must give the same text character for character: the same properties
  // in the same order, and nothing else.
  EXPECT_EQ(WriteComponentToText(&module), text);
  t->Edit();
  t->FieldByName("City")->SetAsString("Nantes");
  t->FieldByName("Country")->SetAsString("FR2");
  t->Post();
  // Only the one post builds a statement. It sets both fields and matches the row on both old
  // values.
  ASSERT_EQ(module.statements.size(), 1u);
  EXPECT_EQ(module.statements[0],
            "UPDATE customer\r\nSET\r\n  City=\"Nantes\", Country=\"FR2\"\r\nWHERE\r\n  (City=\"Paris\") AND "
            "(Country=\"FR\")");
  const String xml = Slurp(dir_ + "/module.xml");
  EXPECT_NE(xml.find("<CHANGE>"), String::npos);
  EXPECT_NE(xml.find("dbeActiveChanged"), String::npos);
  EXPECT_NE(xml.find("dbeRecordChanged City:Nantes"), String::npos);
  // Country is not a monitored field, so its change never reaches the log file.
  EXPECT_EQ(xml.find("Country:FR2"), String::npos);
  EXPECT_NE(xml.find("dbeUpdateData"), String::npos);
}

}  // namespace
}  // namespace vozez
