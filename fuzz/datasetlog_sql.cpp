// Fuzzes the table-name rule and the statement builder with random SQL
// texts, field names and values. The input is split at 0xFF bytes: the SQL
// text, then pairs of (field name, old value, new value). Nothing may crash,
// and every quoted token after the table name must be well formed: it opens
// with '"', every '"' inside is doubled, and the closing '"' is followed by
// '=', ',', ')', CR or the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "datasetlog/LogSQL.h"

namespace {

using namespace vozez;

// A dataset whose one record comes from the fuzz input. Posting is never
// asked for.
class TFuzzSet : public TDataSet {
  VOZEZ_CLASS(TFuzzSet, TDataSet)
 public:
  TFuzzSet() : TDataSet(nullptr), sql_(std::make_unique<TStringList>()) {}
  TStrings* SQL() const { return sql_.get(); }
  std::vector<String> names, olds;

 protected:
  void InternalOpen() override {
    for (const String& n : names) AddField(n, ftMemo);
    TVariant* row = NewRecord(1);
    for (std::size_t i = 0; i < olds.size(); ++i)
      row[i] = olds[i].empty() ? TVariant() : TVariant(olds[i]);  // empty stands for null
  }
  void InternalPost(bool, std::int64_t&, const std::vector<TVariant>&, std::vector<TVariant>&) override {}
  void InternalDelete(std::int64_t) override {}

 private:
  std::unique_ptr<TStringList> sql_;
};

const TClassInfo& TFuzzSet::StaticClass() {
  using P = TProp<TFuzzSet>;
  static const TClassInfo info("TFuzzSet", &TDataSet::StaticClass(), nullptr, nullptr,
                               {P::Object("SQL", &TFuzzSet::SQL)}, {});
  return info;
}

void CheckTokens(std::string_view s) {
  bool inside = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '"') continue;
    if (!inside) {
      inside = true;
    } else if (i + 1 < s.size() && s[i + 1] == '"') {
      ++i;
    } else {
      inside = false;
      const char next = i + 1 < s.size() ? s[i + 1] : '\r';
      if (next != '=' && next != ',' && next != ')' && next != '\r') std::abort();
    }
  }
  if (inside) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<String> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  TFuzzSet ds;
  ds.SQL()->SetText(parts[0]);
  const String table = GetDatasetTableName(&ds);
  if (table.find('.') != String::npos) std::abort();
  std::vector<String> news;
  for (std::size_t i = 1; i + 2 < parts.size() && ds.names.size() < 64; i += 3) {
    ds.names.push_back(parts[i].empty() ? "f" + std::to_string(i) : parts[i]);
    ds.olds.push_back(parts[i + 1]);
    news.push_back(parts[i + 2]);
  }
  // Field names must differ for FieldByName; duplicates are still built.
  ds.Open();
  for (bool insert : {false, true}) {
    if (insert)
      ds.Append();
    else
      ds.Edit();
    for (int i = 0; i < ds.FieldCount(); ++i)
      ds.Fields(i)->SetValue(news[static_cast<std::size_t>(i)].empty() ? TVariant()
                                                                        : TVariant(news[static_cast<std::size_t>(i)]));
    const String sql = BuildSQLStatement(&ds);
    if (!sql.empty()) {
      const String head = insert ? "INSERT INTO " + table + "\r\n" : "UPDATE " + table + "\r\n";
      if (sql.compare(0, head.size(), head) != 0) std::abort();
      CheckTokens(std::string_view(sql).substr(head.size()));
    }
    ds.Cancel();
  }
  return 0;
}
