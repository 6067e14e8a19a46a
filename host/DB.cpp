/*
 * Implements the data layer: ISO-8601 date text, typed fields, the record store of TDataSet, and
 * the fan-out of its changes through data sources to data links. TDataSet keeps the records as two
 * parallel vectors: one key per record in keys_, and all values in one flat values_ vector with a
 * row of fields_.size() entries per record. A cursor cur_ marks the current record. While editing
 * or inserting, the values live in buffer_ and oldBuffer_ until Post writes them back through
 * InternalPost. InternalOpen fills the fields and records through AddField and NewRecord, and
 * InternalDelete and InternalClose complete the storage hooks. Every state or data change goes out
 * as DataEvent to each TDataSource, which passes it on to its TDataLinks.
 */
#include "host/DB.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/Forms.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(EDatabaseError, Exception)
VOZEZ_IMPLEMENT_CLASS(TField, TObject)
VOZEZ_IMPLEMENT_CLASS(TDataLink, TObject)

const TEnumInfo kDataSetStateInfo{"TDataSetState", {"dsInactive", "dsBrowse", "dsEdit", "dsInsert"}};
const TEnumInfo kFieldTypeInfo{"TFieldType",
                               {"ftString", "ftInteger", "ftFloat", "ftBoolean", "ftDateTime", "ftMemo", "ftBlob"}};

// ---------------------------------------------------------------------------
// ISO-8601 dates

String DateTimeToIso(TDateTime dt) {
  // The milliseconds are added only when nonzero, so the text is "YYYY-MM-DD hh:mm:ss" plus ".mmm"
  // when needed; "%.4d" zero-pads, so year 7 prints as 0007.
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  String out = Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", {y, mo, d, h, mi, s});
  if (ms) out += Format(".%.3d", {ms});
  return out;
}

namespace {
// Reads exactly `digits` ASCII digits at `pos` and advances only on success. Short input, a sign
// or a space fails, so every part has a fixed width and a one-digit month is rejected.
bool ReadNum(std::string_view s, std::size_t& pos, std::size_t digits, int& out) {
  if (pos + digits > s.size()) return false;
  for (std::size_t i = 0; i < digits; ++i)
    if (s[pos + i] < '0' || s[pos + i] > '9') return false;
  std::from_chars(s.data() + pos, s.data() + pos + digits, out);
  pos += digits;
  return true;
}
// Consumes the single character `c` at `pos`, failing at the end of the input or on any other
// character.
bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}
}  // namespace

// Accepts a date alone, then optionally " hh:mm" or "Thh:mm", then ":ss", then ".mmm", and rejects
// any other trailing text. Range checks are left to EncodeDate and EncodeTime. On any failure `dt`
// is left untouched.
bool TryIsoToDateTime(std::string_view s, TDateTime& dt) {
  std::size_t p = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  if (!ReadNum(s, p, 4, y) || !Expect(s, p, '-') || !ReadNum(s, p, 2, mo) || !Expect(s, p, '-') ||
      !ReadNum(s, p, 2, d))
    return false;
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return false;
    ++p;
    if (!ReadNum(s, p, 2, h) || !Expect(s, p, ':') || !ReadNum(s, p, 2, mi)) return false;
    if (p < s.size()) {
      if (!Expect(s, p, ':') || !ReadNum(s, p, 2, sec)) return false;
      if (p < s.size()) {
        if (!Expect(s, p, '.') || !ReadNum(s, p, 3, ms) || p != s.size()) return false;
      }
    }
  }
  try {
    const TDateTime date = EncodeDate(y, mo, d);
    const TDateTime time = EncodeTime(h, mi, sec, ms);
    // A negative date carries its time fraction away from zero, so a date of -3 with a time of
    // 0.25 gives -3.25, not -2.75.
    dt = date < 0 ? date - time : date + time;
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Fields

TField::TField(TDataSet* dataSet, String fieldName, TFieldType type, int index)
    : dataSet_(dataSet), name_(std::move(fieldName)), type_(type), index_(index) {}

// While editing or inserting, the value comes from the edit buffer. Otherwise it comes from the
// stored current record, or is a shared null when there is no record.
const TVariant& TField::Value() const {
  const TDataSet& ds = *dataSet_;
  if (ds.state_ == dsEdit || ds.state_ == dsInsert) return ds.buffer_[static_cast<std::size_t>(index_)];
  return ds.StoredValue(index_);
}

// In dsEdit this is the value copied when Edit began. In dsInsert every old value is null. In any
// other state it equals Value().
const TVariant& TField::OldValue() const {
  const TDataSet& ds = *dataSet_;
  if (ds.state_ == dsEdit || ds.state_ == dsInsert) return ds.oldBuffer_[static_cast<std::size_t>(index_)];
  return ds.StoredValue(index_);
}

// The value is first coerced to the field's type, which may raise EConvertError. A double is
// rounded half away from zero, so 2.5 gives 3, and null gives 0.
std::int64_t TField::AsInteger() const {
  const TVariant v = Coerce(Value());
  if (v.IsNull()) return 0;
  switch (v.Type()) {
    case TVarType::Int64: return v.AsInt64();
    case TVarType::Boolean: return v.AsBool() ? 1 : 0;
    case TVarType::Double: return static_cast<std::int64_t>(std::llround(v.AsDouble()));
    default: return StrToInt64(VarToStr(v));
  }
}

// No coercion here: a date-time gives its serial number, and a string is parsed by StrToFloat
// untrimmed.
double TField::AsFloat() const {
  const TVariant& v = Value();
  switch (v.Type()) {
    case TVarType::Null: return 0;
    case TVarType::Int64: return static_cast<double>(v.AsInt64());
    case TVarType::Double: return v.AsDouble();
    case TVarType::DateTime: return v.AsDateTime();
    case TVarType::Boolean: return v.AsBool() ? 1 : 0;
    default: return StrToFloat(VarToStr(v));
  }
}

// Nonzero numbers are true. Strings must be "True"/"False" in any case, or "1"/"0", without
// trimming; anything else raises EConvertError naming the field.
bool TField::AsBoolean() const {
  const TVariant& v = Value();
  if (v.IsNull()) return false;
  if (v.Type() == TVarType::Boolean) return v.AsBool();
  if (v.IsNumeric()) return AsFloat() != 0;
  const String s = VarToStr(v);
  if (SameText(s, "True") || s == "1") return true;
  if (SameText(s, "False") || s == "0") return false;
  throw EConvertError("'" + s + "' is not a valid boolean value for field '" + name_ + "'");
}

// Numbers are taken as serial date-times, and strings must be in the ISO form read by
// TryIsoToDateTime. Null gives 0.
TDateTime TField::AsDateTime() const {
  const TVariant& v = Value();
  if (v.IsNull()) return 0;
  if (v.Type() == TVarType::DateTime) return v.AsDateTime();
  if (v.IsNumeric()) return AsFloat();
  TDateTime dt = 0;
  if (TryIsoToDateTime(VarToStr(v), dt)) return dt;
  throw EConvertError("'" + VarToStr(v) + "' is not a valid date and time for field '" + name_ + "'");
}

// Converts `v` to the storage type of the field; null passes unchanged for every type. A failed
// conversion raises EConvertError naming the value and the field, and Parse rewraps errors from
// the string parsers into that same message.
TVariant TField::Coerce(const TVariant& v) const {
  if (v.IsNull()) return v;
  const auto bad = [&] {
    return EConvertError("'" + VarToStr(v) + "' is not a valid value for field '" + name_ + "'");
  };
  const auto Parse = [&](auto&& convert) -> TVariant {
    try {
      return convert();
    } catch (const EConvertError&) {
      throw bad();
    }
  };
  switch (type_) {
    case ftString:
    case ftMemo:
      return v.Type() == TVarType::String ? v : TVariant(VarToStr(v));
    case ftInteger:
      switch (v.Type()) {
        case TVarType::Int64: return v;
        case TVarType::Boolean: return TVariant(std::int64_t{v.AsBool() ? 1 : 0});
        case TVarType::Double: {
          const double d = v.AsDouble();
          // Only whole doubles below about 9.2e18 in magnitude are accepted, so 3.0 gives 3 and
          // 3.5 is rejected. NaN and infinity fail the negated comparison.
          if (d != std::floor(d) || !(std::fabs(d) < 9.2e18)) throw bad();
          return TVariant(static_cast<std::int64_t>(d));
        }
        // Strings are trimmed first, so " 42 " stores 42.
        case TVarType::String: return Parse([&] { return TVariant(StrToInt64(Trim(v.AsString()))); });
        default: throw bad();
      }
    case ftFloat:
      switch (v.Type()) {
        case TVarType::Double: return v;
        case TVarType::Int64: return TVariant(static_cast<double>(v.AsInt64()));
        case TVarType::Boolean: return TVariant(v.AsBool() ? 1.0 : 0.0);
        case TVarType::String: return Parse([&] { return TVariant(StrToFloat(Trim(v.AsString()))); });
        default: throw bad();
      }
    case ftBoolean:
      switch (v.Type()) {
        case TVarType::Boolean: return v;
        case TVarType::Int64: return TVariant(v.AsInt64() != 0);
        case TVarType::Double: return TVariant(v.AsDouble() != 0);
        case TVarType::String: {
          const String s = Trim(v.AsString());
          if (SameText(s, "True") || s == "1") return TVariant(true);
          if (SameText(s, "False") || s == "0") return TVariant(false);
          throw bad();
        }
        default: throw bad();
      }
    case ftDateTime:
      switch (v.Type()) {
        case TVarType::DateTime: return v;
        // Integers and doubles are taken as date-time serial numbers.
        case TVarType::Int64: return TVariant::FromDateTime(static_cast<double>(v.AsInt64()));
        case TVarType::Double: return TVariant::FromDateTime(v.AsDouble());
        case TVarType::String: {
          TDateTime dt = 0;
          if (TryIsoToDateTime(Trim(v.AsString()), dt)) return TVariant::FromDateTime(dt);
          throw bad();
        }
        default: throw bad();
      }
    case ftBlob:
      if (v.Type() == TVarType::Bytes) return v;
      // The bytes of the string are copied as they are.
      if (v.Type() == TVarType::String) return TVariant(TBytes(v.AsString().begin(), v.AsString().end()));
      throw bad();
  }
  // A type_ outside the listed cases keeps the value unchanged.
  return v;
}

// The value is coerced before it is stored, so the buffer holds only the field's type or null.
// When Coerce throws, the buffer keeps its old value and no RecordChange is sent.
void TField::SetValue(const TVariant& v) {
  TDataSet& ds = *dataSet_;
  if (ds.state_ != dsEdit && ds.state_ != dsInsert)
    throw EDatabaseError(ds.DisplayName() + ": Dataset not in edit or insert mode");
  ds.buffer_[static_cast<std::size_t>(index_)] = Coerce(v);
  ds.DataEvent(TDataEvent::RecordChange, this);
}

// For non-text fields an empty string stores null instead of failing a parse, so clearing a number
// keeps it empty. Text fields store "" as it is.
void TField::SetAsString(const String& s) {
  if (s.empty() && type_ != ftString && type_ != ftMemo)
    SetValue(TVariant());
  else
    SetValue(TVariant(s));
}

// LayoutChange goes out only when the label really changes.
void TField::SetDisplayLabel(const String& s) {
  if (s == label_) return;
  label_ = s;
  dataSet_->DataEvent(TDataEvent::LayoutChange);
}

void TField::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  dataSet_->DataEvent(TDataEvent::LayoutChange);
}

// ---------------------------------------------------------------------------
// Datasets

const TClassInfo& TDataSet::StaticClass() {
  using P = TProp<TDataSet>;
  // Active is the only streamed property; its default is false.
  static const TClassInfo info("TDataSet", &TComponent::StaticClass(), nullptr, nullptr,
                               {P::Bool("Active", &TDataSet::Active, &TDataSet::SetActive, false)}, {});
  return info;
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// Wraps `s` in double quotes and doubles each quote inside it, so a"b becomes "a""b".
void AppendDoubleQuoted(String& out, std::string_view s) {
  out += '"';
  for (std::size_t p = 0;;) {
    const std::size_t q = s.find('"', p);
    if (q == std::string_view::npos) {
      out.append(s.substr(p));
      break;
    }
    // Copies up to and including the quote, then appends a second quote.
    out.append(s.substr(p, q + 1 - p)).append(1, '"');
    p = q + 1;
  }
  out += '"';
}

String DoubleQuoted(std::string_view s) {
  String out;
  out.reserve(s.size() + 2);
  AppendDoubleQuoted(out, s);
  return out;
}

// Any exception from `f` goes to the application's exception handler instead of leaving the
// caller, which lets destructors go on with their teardown.
void RunGuarded(TObject* sender, const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    Application()->HandleException(sender);
  }
}

// The edit state is left directly, not through Cancel or SetState, so no editing events go out.
// Close then announces the deactivation. Each source is detached last, and the loop ends because
// SetDataSet(nullptr) removes the source from sources_.
TDataSet::~TDataSet() {
  Destroying();
  RunGuarded(this, [&] {
    // A pending edit is dropped, never posted, during teardown.
    if (state_ == dsEdit || state_ == dsInsert) {
      buffer_.clear();
      state_ = dsBrowse;
    }
    Close();
  });
  while (!sources_.empty()) sources_.back()->SetDataSet(nullptr);
}

String TDataSet::DisplayName() const { return Name().empty() ? ClassName() : Name(); }

// While loading, the value only waits for Loaded, so the dataset opens after all its properties
// are read.
void TDataSet::SetActive(bool v) {
  if (HasState(csLoading)) {
    streamedActive_ = v;
    return;
  }
  if (v)
    Open();
  else
    Close();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) {
    streamedActive_ = false;
    Open();
  }
}

// InternalOpen fills fields_, keys_ and values_ from empty. When it throws, all three are emptied
// again so no partial result stays, and the exception goes on.
void TDataSet::ReadStorage() {
  fields_.clear();
  keys_.clear();
  values_.clear();
  try {
    InternalOpen();
  } catch (...) {
    fields_.clear();
    keys_.clear();
    values_.clear();
    throw;
  }
}

// Opening an active dataset does nothing. When reading fails, InternalClose lets the storage
// release what it took, and the state stays inactive. Otherwise the cursor is on the first record,
// or -1 when there are none, with eof true only for an empty set.
void TDataSet::Open() {
  if (Active()) return;
  try {
    ReadStorage();
  } catch (...) {
    InternalClose();
    throw;
  }
  cur_ = keys_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = keys_.empty();
  state_ = dsBrowse;
  DataEvent(TDataEvent::ActiveChange);
}

// A pending edit is cancelled, not posted. fields_ is cleared only after the ActiveChange event,
// so TField pointers held by links stay valid while they react.
void TDataSet::Close() {
  if (!Active()) return;
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  InternalClose();
  state_ = dsInactive;
  cur_ = -1;
  bof_ = eof_ = true;
  buffer_.clear();
  oldBuffer_.clear();
  keys_.clear();
  values_.clear();
  DataEvent(TDataEvent::ActiveChange);
  fields_.clear();
}

// Posts any pending edit first, re-reads the storage, then goes back to the record with the same
// key. When that key is gone, the old index is kept, clamped to the last record: cur_ 5 with 4
// records left gives 3. A failed re-read closes the dataset.
void TDataSet::Refresh() {
  CheckBrowseMode();
  const std::int64_t key = cur_ >= 0 ? keys_[static_cast<std::size_t>(cur_)] : 0;
  const int oldCur = cur_;
  try {
    ReadStorage();
  } catch (...) {
    Close();
    throw;
  }
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  cur_ = keys_.empty() ? -1 : it != keys_.end() ? static_cast<int>(it - keys_.begin())
                                                : std::min(oldCur, RecordCount() - 1);
  bof_ = cur_ <= 0;
  eof_ = keys_.empty();
  DataEvent(TDataEvent::DataSetChange);
}

int TDataSet::RecordCount() const { return static_cast<int>(keys_.size()); }
// RecNo is one-based. While inserting, it is the position the new record will take.
int TDataSet::RecNo() const { return state_ == dsInsert ? insertAt_ + 1 : cur_ + 1; }

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError(DisplayName() + ": Cannot perform this operation on a closed dataset");
}

// Navigation and Insert come through here, so moving the cursor posts a pending edit.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) Post();
}

// The scroll event's info is the signed distance moved.
void TDataSet::First() {
  CheckBrowseMode();
  const int from = cur_;
  cur_ = keys_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = keys_.empty();
  if (cur_ != from) DataEvent(TDataEvent::DataSetScroll, nullptr, cur_ - from);
}

void TDataSet::Last() {
  CheckBrowseMode();
  const int from = cur_;
  cur_ = RecordCount() - 1;
  eof_ = true;
  bof_ = keys_.empty();
  if (cur_ != from) DataEvent(TDataEvent::DataSetScroll, nullptr, cur_ - from);
}

// Moves by `distance` clamped to the records and returns how far it really moved; long long keeps
// cur_ + distance from overflowing. With 5 records at cur_ 3, MoveBy(4) targets 7, stops at 4 with
// eof set and returns 1. MoveBy(-10) stops at 0 with bof set and returns -3.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  if (distance == 0 || keys_.empty()) {
    if (distance > 0) eof_ = true;
    if (distance < 0) bof_ = true;
    return 0;
  }
  const long long target = static_cast<long long>(cur_) + distance;
  const int last = RecordCount() - 1;
  const int to = static_cast<int>(std::clamp<long long>(target, 0, last));
  bof_ = target < 0 || (to == 0 && distance < 0 && target < 0);
  eof_ = target > last;
  const int moved = to - cur_;
  cur_ = to;
  if (moved != 0) DataEvent(TDataEvent::DataSetScroll, nullptr, moved);
  return moved;
}

// Field f of record r sits at r * fieldCount + f, so with 3 fields record 2, field 1 is entry 7.
const TVariant& TDataSet::StoredValue(int field) const {
  static const TVariant kNull;
  if (cur_ < 0) return kNull;
  return values_[static_cast<std::size_t>(cur_) * fields_.size() + static_cast<std::size_t>(field)];
}

// A nonempty ReadOnlyReason makes the dataset read-only, and the error message includes that
// reason.
void TDataSet::CheckCanModify() const {
  const String why = ReadOnlyReason();
  if (!why.empty()) throw EDatabaseError("Cannot modify a read-only dataset " + DisplayName() + ": " + why);
}

// Both buffers get one entry per field. Edit copies the current record into both, and insert
// leaves them all null.
void TDataSet::BeginEditBuffer(bool inserting) {
  const std::size_t n = fields_.size();
  buffer_.assign(n, TVariant());
  oldBuffer_.assign(n, TVariant());
  if (!inserting)
    for (std::size_t i = 0; i < n; ++i) buffer_[i] = oldBuffer_[i] = StoredValue(static_cast<int>(i));
}

// EditingChange goes out only on a real change of state.
void TDataSet::SetState(TDataSetState s) {
  if (s == state_) return;
  state_ = s;
  DataEvent(TDataEvent::EditingChange);
}

// Calling Edit while editing or inserting does nothing. On an empty dataset it becomes an Insert.
void TDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckCanModify();
  if (keys_.empty()) {
    Insert();
    return;
  }
  BeginEditBuffer(false);
  SetState(dsEdit);
}

// The new record will go before the current one, or at 0 when there is none. cur_ itself does not
// change until Post.
void TDataSet::Insert() {
  CheckBrowseMode();
  CheckCanModify();
  insertAt_ = cur_ < 0 ? 0 : cur_;
  BeginEditBuffer(true);
  SetState(dsInsert);
  DataEvent(TDataEvent::DataSetChange);
}

// Append places the new record after the last one.
void TDataSet::Append() {
  CheckBrowseMode();
  CheckCanModify();
  insertAt_ = RecordCount();
  BeginEditBuffer(true);
  eof_ = true;
  SetState(dsInsert);
  DataEvent(TDataEvent::DataSetChange);
}

// UpdateData comes first so controls write their pending edits into the buffer. The buffer is
// copied for InternalPost, so when it throws the dataset stays in its edit state with the buffer
// unchanged. The key and values are stored as they are after InternalPost returns.
void TDataSet::Post() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(TDataEvent::UpdateData);
  const bool inserting = state_ == dsInsert;
  std::int64_t key = inserting ? 0 : keys_[static_cast<std::size_t>(cur_)];
  std::vector<TVariant> values = buffer_;
  InternalPost(inserting, key, oldBuffer_, values);
  const std::size_t n = fields_.size();
  if (inserting) {
    // The key and the row of n values go in at the same index, which keeps keys_ and values_
    // parallel.
    keys_.insert(keys_.begin() + insertAt_, key);
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(insertAt_) * n),
                   std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    cur_ = insertAt_;
  } else {
    std::move(values.begin(), values.end(), values_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(cur_) * n));
  }
  buffer_.clear();
  oldBuffer_.clear();
  bof_ = eof_ = false;
  SetState(dsBrowse);
  DataEvent(TDataEvent::DataSetChange);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  buffer_.clear();
  oldBuffer_.clear();
  SetState(dsBrowse);
  DataEvent(TDataEvent::DataSetChange);
}

// While inserting, Delete only drops the new record. While editing, it drops the changes and then
// deletes the stored record. Afterwards the cursor keeps its index, so it lands on the next
// record, or on the new last one after deleting the last.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (state_ == dsEdit) Cancel();
  CheckCanModify();
  if (keys_.empty()) throw EDatabaseError(DisplayName() + ": Cannot perform this operation on an empty dataset");
  InternalDelete(keys_[static_cast<std::size_t>(cur_)]);
  const std::size_t n = fields_.size();
  keys_.erase(keys_.begin() + cur_);
  const auto at = values_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(cur_) * n);
  values_.erase(at, at + static_cast<std::ptrdiff_t>(n));
  if (cur_ >= RecordCount()) cur_ = RecordCount() - 1;
  bof_ = cur_ <= 0;
  eof_ = keys_.empty();
  DataEvent(TDataEvent::DataSetChange);
}

// The match ignores case, and the first field with the name wins.
TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) throw EDatabaseError(DisplayName() + ": Field '" + String(name) + "' not found");
  return f;
}

// A field's index is its position in fields_, which is how the buffers and rows are indexed. All
// fields must exist before the first NewRecord, because each row is sized by the field count at
// that moment.
TField* TDataSet::AddField(const String& name, TFieldType type) {
  fields_.push_back(std::make_unique<TField>(this, name, type, FieldCount()));
  return fields_.back().get();
}

// Appends a record of null values and returns its row. The pointer is valid only until values_
// grows again; ReserveRecords can avoid that growth.
TVariant* TDataSet::NewRecord(std::int64_t key) {
  keys_.push_back(key);
  const std::size_t at = values_.size();
  values_.resize(at + fields_.size());
  return values_.data() + at;
}

void TDataSet::ReserveRecords(std::size_t count) {
  keys_.reserve(count);
  values_.reserve(count * fields_.size());
}

// The loop runs over a copy, so handlers may add or remove sources; a source removed during the
// loop is skipped.
void TDataSet::DataEvent(TDataEvent ev, TField* field, int info) {
  for (TDataSource* ds : std::vector<TDataSource*>(sources_))
    if (std::find(sources_.begin(), sources_.end(), ds) != sources_.end()) ds->Notify(ev, field, info);
}

// Adding the same source twice keeps a single entry.
void TDataSet::AddDataSource(TDataSource* ds) {
  if (std::find(sources_.begin(), sources_.end(), ds) == sources_.end()) sources_.push_back(ds);
}
void TDataSet::RemoveDataSource(TDataSource* ds) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), ds), sources_.end());
}

// ---------------------------------------------------------------------------
// Data sources

const TClassInfo& TDataSource::StaticClass() {
  using P = TProp<TDataSource>;
  static const TClassInfo info(
      "TDataSource", &TComponent::StaticClass(), Constructor<TDataSource>(), nullptr,
      {P::Ref<TDataSet>("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet)}, {});
  return info;
}

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  RunGuarded(this, [&] { SetDataSet(nullptr); });
  // When a link's SetDataSource raises, the source still unlists it and clears its state, so the
  // loop ends and no link keeps a pointer to this source.
  while (!links_.empty()) {
    TDataLink* link = links_.back();
    RunGuarded(this, [&] { link->SetDataSource(nullptr); });
    RemoveLink(link);  // still detached when the link raised
    link->dataSource_ = nullptr;
    link->active_ = link->editing_ = false;
  }
}

// FreeNotification makes freeing the dataset call Notification, which detaches it. Links then
// re-evaluate their state against the new dataset.
void TDataSource::SetDataSet(TDataSet* ds) {
  if (ds == dataSet_) return;
  if (dataSet_) {
    dataSet_->RemoveDataSource(this);
    RemoveFreeNotification(dataSet_);
  }
  dataSet_ = ds;
  if (ds) {
    ds->AddDataSource(this);
    ds->FreeNotification(this);
  }
  UpdateLinks();
}

void TDataSource::Notification(TComponent* c, TOperation op) {
  TComponent::Notification(c, op);
  if (op == TOperation::opRemove && c == dataSet_) SetDataSet(nullptr);
}

// The loop runs over a copy and skips links removed during it.
void TDataSource::UpdateLinks() {
  for (TDataLink* link : std::vector<TDataLink*>(links_))
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->UpdateState();
}

void TDataSource::AddLink(TDataLink* link) { links_.push_back(link); }
void TDataSource::RemoveLink(TDataLink* link) { links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end()); }

// ActiveChange and EditingChange make each link recompute its state. Every other event goes only
// to links that are still listed and active.
void TDataSource::Notify(TDataEvent ev, TField* field, int info) {
  const std::vector<TDataLink*> links(links_);
  const auto alive = [&](TDataLink* l) { return std::find(links_.begin(), links_.end(), l) != links_.end(); };
  if (ev == TDataEvent::ActiveChange || ev == TDataEvent::EditingChange) {
    for (TDataLink* l : links)
      if (alive(l)) l->UpdateState();
    return;
  }
  const auto send = [&](TDataLink* l) {
    if (!alive(l) || !l->active_) return;
    switch (ev) {
      case TDataEvent::DataSetChange: l->DataSetChanged(); break;
      case TDataEvent::DataSetScroll: l->DataSetScrolled(info); break;
      case TDataEvent::LayoutChange: l->LayoutChanged(); break;
      case TDataEvent::RecordChange: l->RecordChanged(field); break;
      case TDataEvent::UpdateData: l->UpdateData(); break;
      default: break;
    }
  };
  if (ev == TDataEvent::UpdateData) {
    // Controls first, so that their pending edits are in the fields before
    // any other link looks at the record.
    for (TDataLink* l : links)
      if (l->ControlLink()) send(l);
    for (TDataLink* l : links)
      if (!l->ControlLink()) send(l);
    return;
  }
  for (TDataLink* l : links) send(l);
}

// ---------------------------------------------------------------------------
// Data links

TDataLink::~TDataLink() {
  // The link unlists itself from the source so the source never calls a freed link.
  if (dataSource_) {
    dataSource_->RemoveLink(this);
    dataSource_ = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* ds) {
  if (ds == dataSource_) return;
  if (dataSource_) dataSource_->RemoveLink(this);
  dataSource_ = ds;
  if (ds) ds->AddLink(this);
  UpdateState();
}

// A change of activity calls only ActiveChanged and takes the editing flag with it. A link
// attached to a dataset already in dsEdit therefore gets ActiveChanged with editing_ true and no
// EditingChanged.
void TDataLink::UpdateState() {
  TDataSet* ds = DataSet();
  const bool active = ds && ds->Active();
  const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
  if (active != active_) {
    active_ = active;
    editing_ = editing;
    ActiveChanged();
    return;
  }
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

// ---------------------------------------------------------------------------

const TClassInfo& TDataModule::StaticClass() {
  static const TClassInfo info("TDataModule", &TComponent::StaticClass(), Constructor<TDataModule>(), nullptr,
                               {}, {});
  return info;
}

// Form files name these classes; they are known from start-up. The library's
// users are linked with this symbol undefined, so a static link keeps it.
extern "C" bool vozez_unit_DB() {
  // The static local makes the classes register exactly once, however often this is called.
  static const bool registered = (RegisterClasses({&TDataSource::StaticClass(), &TDataModule::StaticClass()}), true);
  return registered;
}
namespace {
// The namespace-scope constant runs the registration during static initialisation.
[[maybe_unused]] const bool unitRegistered = vozez_unit_DB();
}  // namespace

}  // namespace vozez
