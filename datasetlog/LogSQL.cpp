#include "datasetlog/LogSQL.h"

namespace vozez {

namespace {

String ColumnName(const String& name) {
  return name.find_first_of(" \"") != String::npos ? DoubleQuoted(name) : name;
}

}  // namespace

String BuildSQLStatement(const TDataSet* DataSet) {
  if (!DataSet) return String();
  const TDataSetState state = DataSet->State();
  if (state != dsEdit && state != dsInsert) return String();
  String columns, second;
  for (int i = 0; i < DataSet->FieldCount(); ++i) {
    const TField* f = DataSet->Fields(i);
    const TVariant value = f->Value();
    const TVariant old = f->OldValue();
    if (VarEquals(old, value)) continue;
    const String name = ColumnName(f->FieldName());
    const String text = DoubleQuoted(VarToStr(value));
    if (!columns.empty()) columns += ", ";
    if (state == dsEdit) {
      columns += name + "=" + text;
      if (!second.empty()) second += " AND ";
      second += "(" + name + "=" + DoubleQuoted(VarToStr(old)) + ")";
    } else {
      columns += name;
      if (!second.empty()) second += ", ";
      second += text;
    }
  }
  if (columns.empty() || second.empty()) return String();
  const String table = GetDatasetTableName(DataSet);
  if (state == dsInsert)
    return "INSERT INTO " + table + "\r\n  (" + columns + ")\r\nVALUES\r\n  (" + second + ")";
  return "UPDATE " + table + "\r\nSET\r\n  " + columns + "\r\nWHERE\r\n  " + second;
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
      const std::size_t from = UpperCase(name).find("FROM ");
      if (from != String::npos) {
        name.erase(0, from + 5);
        for (char stop : {' ', '\r', '\n'}) {
          const std::size_t at = name.find(stop);
          if (at != String::npos) name.erase(at);
        }
      }
    }
  }
  const std::size_t dot = name.find('.');
  if (dot != String::npos) name.erase(dot);
  return name;
}

}  // namespace vozez
