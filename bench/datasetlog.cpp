// Speed of the data layer and the dataset change log, each figure a ratio
// against a floor measured in the same run:
//   - opening and scrolling 100,000 rows of a 10-column table through
//     TSQLiteTable, reading every field's AsString, against a bare
//     sqlite3_step loop reading the same columns as text (goal <= 1.5);
//   - building the statement of a 50-field record with 10 changed fields
//     against VarToStr of those ten old and new values alone (goal <= 2);
//   - a post with the dataset log active and writing against the same post
//     without the log (reported).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/BenchUtil.h"
#include "datasetlog/LogDS.h"
#include "datasetlog/LogSQL.h"
#include "host/SQLiteDB.h"

namespace {

namespace fs = std::filesystem;
using namespace vozez;

// The databases and the log of this run, removed at the end.
const std::string& BenchDir() {
  static const std::string dir = [] {
    const fs::path p = fs::temp_directory_path() / ("vozez-bench-datasetlog-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
  }();
  return dir;
}

void Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    std::abort();
  }
  sqlite3_close(db);
}

// 100,000 rows of ten columns of the usual kinds.
const std::string& BigTable() {
  static const std::string path = [] {
    std::string p = BenchDir() + "/big.db";
    Exec(p,
         "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), qty INT, price REAL, note TEXT,"
         " city VARCHAR(20), stock INT, weight REAL, code VARCHAR(8), flag INT);"
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000)"
         " INSERT INTO t SELECT x, 'customer ' || x, x % 97, x * 0.25, 'a note about ' || x,"
         " 'city' || (x % 50), x * 3, x / 7.0, printf('%08d', x), x % 2 FROM c;");
    return p;
  }();
  return path;
}

void BM_Floor_SqliteStepAsText_100k(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(BigTable().c_str(), &db);
  std::string cell;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &st, nullptr);
    std::size_t total = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < 10; ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        cell.assign(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        total += cell.size();
      }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(total);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_Floor_SqliteStepAsText_100k)->Unit(benchmark::kMillisecond);

void BM_SQLiteTable_OpenScrollAsString_100k(benchmark::State& state) {
  TSQLiteConnection conn(nullptr);
  conn.SetDatabaseName(BigTable());
  TSQLiteTable table(nullptr);
  table.SetConnection(&conn);
  table.SetTableName("t");
  for (auto _ : state) {
    table.Open();
    std::size_t total = 0;
    const int n = table.FieldCount();
    for (; !table.Eof(); table.Next())
      for (int i = 0; i < n; ++i) total += table.Fields(i)->AsString().size();
    table.Close();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SQLiteTable_OpenScrollAsString_100k)->Unit(benchmark::kMillisecond);

// A 50-field record in edit state with fields 0, 5, ... 45 changed.
struct WideRecord {
  TSQLiteConnection conn{nullptr};
  TSQLiteTable table{nullptr};
  WideRecord() {
    const std::string path = BenchDir() + "/wide.db";
    std::string cols, vals;
    for (int i = 0; i < 50; ++i) {
      cols += (i ? ", " : "") + std::string("f") + std::to_string(i) + (i % 2 ? " VARCHAR(20)" : " REAL");
      vals += (i ? ", " : "") + (i % 2 ? "'old " + std::to_string(i) + "'" : std::to_string(i) + ".5");
    }
    Exec(path, "CREATE TABLE IF NOT EXISTS wide (" + cols + "); DELETE FROM wide; INSERT INTO wide VALUES (" +
                   vals + ");");
    conn.SetDatabaseName(path);
    table.SetConnection(&conn);
    table.SetTableName("wide");
    table.Open();
    table.Edit();
    for (int i = 0; i < 50; i += 5)
      table.Fields(i)->SetValue(i % 2 ? TVariant(String("new value ") + std::to_string(i)) : TVariant(i * 2.25));
  }
};

void BM_Floor_VarToStrOfTenChanges(benchmark::State& state) {
  WideRecord r;
  for (auto _ : state) {
    std::size_t total = 0;
    for (int i = 0; i < 50; i += 5)
      total += VarToStr(r.table.Fields(i)->OldValue()).size() + VarToStr(r.table.Fields(i)->Value()).size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_Floor_VarToStrOfTenChanges);

void BM_BuildSQLStatement_50Fields10Changed(benchmark::State& state) {
  WideRecord r;
  for (auto _ : state) {
    String sql = BuildSQLStatement(&r.table);
    benchmark::DoNotOptimize(sql);
  }
}
BENCHMARK(BM_BuildSQLStatement_50Fields10Changed);

// One edit and post of one field, with or without an active log writing
// every notification to a text file.
void PostOnce(benchmark::State& state, bool withLog) {
  const std::string path = BenchDir() + (withLog ? "/post-log.db" : "/post.db");
  Exec(path, "CREATE TABLE IF NOT EXISTS p (id INTEGER PRIMARY KEY, v INT); INSERT INTO p (v) VALUES (0);");
  TSQLiteConnection conn(nullptr);
  conn.SetDatabaseName(path);
  TSQLiteTable table(nullptr);
  table.SetConnection(&conn);
  table.SetTableName("p");
  TDataSource src(nullptr);
  src.SetDataSet(&table);
  TQZDatasetLog log(nullptr);
  log.SetLogFile(BenchDir() + "/post.log");
  log.SetDataSource(&src);
  log.SetActive(withLog);
  table.Open();
  std::int64_t v = 0;
  for (auto _ : state) {
    table.Edit();
    table.Fields(1)->SetAsInteger(++v);
    table.Post();
  }
}
void BM_Post_WithoutLog(benchmark::State& state) { PostOnce(state, false); }
void BM_Post_WithLogWriting(benchmark::State& state) { PostOnce(state, true); }
BENCHMARK(BM_Post_WithoutLog);
BENCHMARK(BM_Post_WithLogWriting);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    vozez::bench::RatioReporter ratios({
        {"TSQLiteTable open+scroll AsString / bare step", "BM_SQLiteTable_OpenScrollAsString_100k",
         "BM_Floor_SqliteStepAsText_100k", "<= 1.5"},
        {"statement of 10 changes / VarToStr of them", "BM_BuildSQLStatement_50Fields10Changed",
         "BM_Floor_VarToStrOfTenChanges", "<= 2"},
        {"post with log writing / without log", "BM_Post_WithLogWriting", "BM_Post_WithoutLog", "reported"},
    });
    benchmark::RunSpecifiedBenchmarks(&ratios);
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(BenchDir(), ec);
  return 0;
}
