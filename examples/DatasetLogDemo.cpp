// Demo section: a small SQLite database edited through a data module read
// from a form file; the dataset change log writes its CHANGE records and
// hands over the statement text of each posted change.
#include <iostream>

#include "Demo.h"
#include "datasetlog/LogDS.h"
#include "host/SQLiteDB.h"
#include "host/Streaming.h"

namespace {

using namespace vozez;

// The data module of the form file; its published method receives the
// statements.
class TShopModule : public TDataModule {
  // The class info returned by StaticClass below is what lets the form file's "object Shop:
  // TShopModule" line name this class.
  VOZEZ_CLASS(TShopModule, TDataModule)
 public:
  explicit TShopModule(TComponent* owner) : TDataModule(owner) {}
  // Matches the TQZLSQLStatementEvent signature it is published under below; it prints the
  // statement text the change log hands over for each posted change.
  void ShowSQL(TObject*, const String& sql) { std::cout << "OnSQLStatement:\n" << sql << "\n\n"; }
};

const TClassInfo& TShopModule::StaticClass() {
  using P = TProp<TShopModule>;
  // Built once on first call: no properties, and one published method, which the form file's
  // "OnSQLStatement = ShowSQL" line binds by name.
  static const TClassInfo info("TShopModule", &TDataModule::StaticClass(), Constructor<TShopModule>(), nullptr,
                               {}, {P::Method<TQZLSQLStatementEvent, &TShopModule::ShowSQL>("ShowSQL")});
  return info;
}

}  // namespace

VOZEZ_DEMO_SECTION(100, "Dataset change log: a data module over SQLite") {
  using namespace vozez;
  const String db = workDir + "/shop.db";
  {
    // The inner block destroys this connection once the table exists, before the form's own
    // connection opens the same database file.
    TSQLiteConnection setup(nullptr);
    setup.SetDatabaseName(db);
    // The quoted "zip code" column name holds a space; the two inserted rows get ids 1 (Ann) and 2
    // (Bob) from the INTEGER PRIMARY KEY.
    setup.ExecSQL(
        "CREATE TABLE customer (id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL, city VARCHAR(30),"
        " \"zip code\" VARCHAR(10), since DATE);"
        "INSERT INTO customer (name, city, \"zip code\", since) VALUES"
        " ('Ann', 'Paris', '75001', '2020-03-01'), ('Bob', 'Lyon', '69001', '2021-07-15');");
  }
  // Must come before the form is read, so that the object lines naming TShopModule and
  // TQZDatasetLog resolve to these classes.
  RegisterClasses({&TShopModule::StaticClass(), &TQZDatasetLog::StaticClass()});
  // The components are wired by name: the table uses Connection1, the data source wraps Customers,
  // and the change log watches CustomerSource; the database and log paths are spliced into quoted
  // strings.
  const String form =
      "object Shop: TShopModule\n"
      "  object Connection1: TSQLiteConnection\n"
      "    DatabaseName = '" + db + "'\n"
      "    Connected = True\n"
      "  end\n"
      "  object Customers: TSQLiteTable\n"
      "    Active = True\n"
      "    Connection = Connection1\n"
      "    TableName = 'customer'\n"
      "  end\n"
      "  object CustomerSource: TDataSource\n"
      "    DataSet = Customers\n"
      "  end\n"
      "  object ChangeLog: TQZDatasetLog\n"
      "    Active = True\n"
      "    LogFile = '" + workDir + "/changes.log'\n"
      "    DataSource = CustomerSource\n"
      "    OnSQLStatement = ShowSQL\n"
      "  end\n"
      "end\n";
  std::cout << "The form file of the data module:\n" << form << "\n";
  TShopModule shop(nullptr);
  // Reads into the existing shop object, which becomes the owner of the components the form
  // declares.
  ReadComponentFromText(form, &shop);
  // The cast relies on the form declaring Customers as a TSQLiteTable.
  auto* customers = static_cast<TSQLiteTable*>(shop.FindComponent("Customers"));

  // Moves from Ann to Bob, so the first posted change is an update of row 2's city and zip code.
  customers->Next();
  customers->Edit();
  customers->FieldByName("city")->SetAsString("Nice");
  customers->FieldByName("zip code")->SetAsString("06000");
  customers->Post();

  // The appended row sets only name and since; its id comes from the primary key, and city and zip
  // code stay unset.
  customers->Append();
  customers->FieldByName("name")->SetAsString("Cid \"the quick\"");
  customers->FieldByName("since")->SetAsDateTime(EncodeDate(2024, 5, 6));
  customers->Post();

  customers->Edit();
  customers->FieldByName("name")->Clear();  // NOT NULL: the post fails
  try {
    customers->Post();
  } catch (const EDatabaseError& e) {
    std::cout << "Post refused: " << e.Message() << "\nThe record stays in edit state; cancelled.\n\n";
    customers->Cancel();
  }
  // Closed so the table can be opened again further down and read back from the first row.
  customers->Close();

  std::cout << "The CHANGE records:\n";
  demo::PrintFile(workDir + "/changes.log");
  std::cout << "The table now:\n";
  customers->Open();
  // Each row's fields go on one line, joined by " | " and indented by two spaces.
  for (customers->First(); !customers->Eof(); customers->Next()) {
    for (int i = 0; i < customers->FieldCount(); ++i)
      std::cout << (i ? " | " : "  ") << customers->Fields(i)->AsString();
    std::cout << "\n";
  }
}
