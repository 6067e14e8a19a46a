/*
 * Builds the audit SQL text for a record being edited or inserted, and finds the dataset's table
 * name for it. BuildSQLStatement walks the fields once and fills two buffers: for dsEdit the SET
 * assignments and the WHERE conditions, for dsInsert the name list and the value list.
 * GetDatasetTableName reads the name through published-property info, trying TableName before SQL.
 */
#include "datasetlog/LogSQL.h"

namespace vozez {

namespace {

// Example: "Unit Price" holds a blank and is passed to AppendDoubleQuoted, while "Qty" is appended
// bare.
void AppendColumnName(String& out, const String& name) {
  for (char c : name)
    if (c == ' ' || c == '"') {
      AppendDoubleQuoted(out, name);
      return;
    }
  out += name;
}

}  // namespace

String BuildSQLStatement(const TDataSet* DataSet) {
  if (!DataSet) return String();
  const TDataSetState state = DataSet->State();
  // A record in dsBrowse or any other state yields "".
  if (state != dsEdit && state != dsInsert) return String();
  String columns, second;
  columns.reserve(256);
  second.reserve(256);
  for (int i = 0; i < DataSet->FieldCount(); ++i) {
    const TField* f = DataSet->Fields(i);
    const TVariant& value = f->Value();
    const TVariant& old = f->OldValue();
    // Unchanged fields take no part in either buffer.
    if (VarEquals(old, value)) continue;
    if (!columns.empty()) columns += ", ";
    AppendColumnName(columns, f->FieldName());
    // Example: Qty changed from 1 to 2 in dsEdit gives columns `Qty="2"` and second `(Qty="1")`.
    if (state == dsEdit) {
      columns += '=';
      AppendDoubleQuoted(columns, VarToStr(value));
      if (!second.empty()) second += " AND ";
      second += '(';
      AppendColumnName(second, f->FieldName());
      second += '=';
      AppendDoubleQuoted(second, VarToStr(old));
      second += ')';
    } else {
      if (!second.empty()) second += ", ";
      AppendDoubleQuoted(second, VarToStr(value));
    }
  }
  // When no field changed, both buffers are empty and "" is returned before the table is looked
  // up.
  if (columns.empty() || second.empty()) return String();
  const String table = GetDatasetTableName(DataSet);
  String sql;
  sql.reserve(table.size() + columns.size() + second.size() + 32);
  if (state == dsInsert)
    sql.append("INSERT INTO ").append(table).append("\r\n  (").append(columns).append(")\r\nVALUES\r\n  (")
        .append(second).append(")");
  else
    sql.append("UPDATE ").append(table).append("\r\nSET\r\n  ").append(columns).append("\r\nWHERE\r\n  ")
        .append(second);
  return sql;
}

String GetDatasetTableName(const TObject* DataSet) {
  if (!DataSet) return String();
  String name;
  const TPropInfo* p = GetPropInfo(*DataSet, "TableName");
  if (p && p->Kind == TTypeKind::String && p->GetStr) {
    name = p->GetStr(*DataSet);
  } else if ((p = GetPropInfo(*DataSet, "SQL")) != nullptr && (p->Kind == TTypeKind::Strings || p->Kind == TTypeKind::Persistent) && p->GetObj) {
    const TObject* obj = p->GetObj(*DataSet);
    if (obj && obj->InheritsFrom(&TStrings::StaticClass())) {
      name = static_cast<const TStrings*>(obj)->Text();
      // The position is searched in an uppercased copy and then applied to the original text,
      // which depends on UpperCase keeping the length.
      const std::size_t from = UpperCase(name).find("FROM ");
      if (from != String::npos) {
        name.erase(0, from + 5);
        // Each stop character cuts the text again, so the earliest of blank, CR and LF wins.
        // Example: "select * from Orders\r\nwhere x" becomes "Orders".
        for (char stop : {' ', '\r', '\n'}) {
          const std::size_t at = name.find(stop);
          if (at != String::npos) name.erase(at);
        }
      }
    }
  }
  const std::size_t dot = name.find('.');
  // Example: "dbo.Orders" becomes "dbo".
  if (dot != String::npos) name.erase(dot);
  return name;
}

}  // namespace vozez
