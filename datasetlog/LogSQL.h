// The SQL statement text of a record's pending changes: an INSERT for a
// record in dsInsert, an UPDATE for one in dsEdit, nothing otherwise.
//
// Only changed fields take part (old value and new value differ by
// VarEquals), in field order. Names holding a blank or a double quotation
// mark are written in double quotation marks, others bare; every value is
// written in double quotation marks as VarToStr gives it (a null is "",
// bytes are hexadecimal). A double quotation mark inside a quoted name or
// value is doubled, so no value can end its token early; text without one
// is written unchanged.
//
//   INSERT INTO <table>\r\n  (<names>)\r\nVALUES\r\n  (<values>)
//   UPDATE <table>\r\nSET\r\n  <name>="<new>", ...\r\nWHERE\r\n  (<name>="<old>") AND ...
//
// The text is an audit record, not a statement to execute blindly: the
// WHERE clause names only the changed fields with their old values (no key
// field), a null old value is written as "" (which does not match a NULL
// in SQL), and values are quoted the same way whatever their type.
//
// Main thread only (reads the dataset and FormatSettings()).
#pragma once

#include "host/DB.h"

namespace vozez {

/// The statement for `DataSet`'s current record, or "" (null dataset, a
/// state other than dsEdit/dsInsert, no changed field).
String BuildSQLStatement(const TDataSet* DataSet);

/// The table name of a dataset: its published string property "TableName";
/// else the text of its published string-list property "SQL" after the first
/// "FROM " (ASCII letter case ignored, even inside a longer word) up to the
/// first blank, CR or LF, or the whole text when there is no "FROM "; else
/// "". Then anything from the first '.' on is dropped. A "TableName" that is
/// not a string, or an "SQL" that is not a string list, counts as absent.
String GetDatasetTableName(const TObject* DataSet);

}  // namespace vozez
