// Component classes with every kind of published property, used by the
// form-file tests, the form-reader fuzzer and its corpus replay.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/Classes.h"
#include "host/Controls.h"
#include "host/Graphics.h"

namespace vozez::sample {

// A fixed underlying type, so that a test may store a value without a name.
enum TSampleStyle : int { ssPlain, ssBold, ssItalic, ssUnderline };
extern const TEnumInfo kSampleStyle;

using TQueryEvent = TEvent<void(TObject* Sender, bool& Accept)>;

/// A nested persistent object (streamed as `Address.EMail = ...`).
class TSampleAddress : public TPersistent {
  VOZEZ_CLASS(TSampleAddress, TPersistent)
 public:
  const String& EMail() const { return email_; }
  void SetEMail(const String& v) { email_ = v; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }
  void Assign(const TPersistent* source) override;

 private:
  String email_;
  int port_ = 25;
};

class TSampleComponent;

/// A collection item with a string, an integer and a reference.
class TSampleItem : public TCollectionItem {
  VOZEZ_CLASS(TSampleItem, TCollectionItem)
 public:
  using TCollectionItem::TCollectionItem;
  const String& Caption() const { return caption_; }
  void SetCaption(const String& v) { caption_ = v; }
  int Weight() const { return weight_; }
  void SetWeight(int v) { weight_ = v; }
  TSampleComponent* Link() const { return link_; }
  void SetLink(TSampleComponent* c) { link_ = c; }

 private:
  String caption_;
  int weight_ = 1;
  TSampleComponent* link_ = nullptr;
};

/// Every property kind, a reference kept valid by notifications, and a
/// record of its Loaded calls.
class TSampleComponent : public TComponent {
  VOZEZ_CLASS(TSampleComponent, TComponent)
 public:
  explicit TSampleComponent(TComponent* owner);
  ~TSampleComponent() override;

  /// Stored only when it differs from Name.
  const String& Caption() const { return caption_; }
  void SetCaption(const String& v) { caption_ = v; }
  std::int64_t Count() const { return count_; }
  void SetCount(std::int64_t v) { count_ = v; }
  std::uint64_t Big() const { return big_; }
  void SetBig(std::uint64_t v) { big_ = v; }
  double Ratio() const { return ratio_; }
  void SetRatio(double v) { ratio_ = v; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  TSampleStyle Style() const { return style_; }
  void SetStyle(TSampleStyle v) { style_ = v; }
  TSet<TSampleStyle> Styles() const { return styles_; }
  void SetStyles(TSet<TSampleStyle> v) { styles_ = v; }
  TSampleAddress* Address() const { return address_.get(); }
  void SetAddress(TSampleAddress* v) { address_->Assign(v); }
  TStrings* Lines() const { return lines_.get(); }
  void SetLines(TStrings* v) { lines_->Assign(v); }
  TCollection* Items() const { return items_.get(); }
  void SetItems(TCollection* v) { items_->Assign(v); }
  const std::vector<std::uint8_t>& Data() const { return data_; }
  void SetData(const std::vector<std::uint8_t>& v) { data_ = v; }
  TSampleComponent* Partner() const { return partner_; }
  void SetPartner(TSampleComponent* c);
  TNotifyEvent OnChange() const { return onChange_; }
  void SetOnChange(TNotifyEvent e) { onChange_ = e; }
  TQueryEvent OnQuery() const { return onQuery_; }
  void SetOnQuery(TQueryEvent e) { onQuery_ = e; }

  // What Loaded saw.
  int loadedCalls = 0;
  bool loadingInLoaded = false;
  TSampleComponent* partnerInLoaded = nullptr;

 protected:
  void Loaded() override;
  void Notification(TComponent* c, TOperation op) override;

 private:
  String caption_;
  std::int64_t count_ = 0;
  std::uint64_t big_ = 0;
  double ratio_ = 1.5;
  bool enabled_ = true;
  TSampleStyle style_ = ssPlain;
  TSet<TSampleStyle> styles_;
  std::unique_ptr<TSampleAddress> address_;
  std::unique_ptr<TStringList> lines_;
  std::unique_ptr<TCollection> items_;
  std::vector<std::uint8_t> data_;
  TSampleComponent* partner_ = nullptr;
  TNotifyEvent onChange_;
  TQueryEvent onQuery_;
};

/// A root with published methods for the events.
class TSampleForm : public TSampleComponent {
  VOZEZ_CLASS(TSampleForm, TSampleComponent)
 public:
  using TSampleComponent::TSampleComponent;
  void HandleChange(TObject*) { ++changes; }
  void HandleQuery(TObject*, bool& accept) { accept = false; }
  int changes = 0;
};

/// A component written nested under its parent panel rather than under its
/// owner.
class TSamplePanel : public TComponent {
  VOZEZ_CLASS(TSamplePanel, TComponent)
 public:
  using TComponent::TComponent;
  ~TSamplePanel() override;
  int Width() const { return width_; }
  void SetWidth(int v) { width_ = v; }
  /// A colour and a cursor: integers written by name where one matches.
  TColor Color() const { return color_; }
  void SetColor(TColor v) { color_ = v; }
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor v) { cursor_ = v; }
  TSamplePanel* Parent() const { return parent_; }
  const std::vector<TSamplePanel*>& Children() const { return children_; }

  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;
  bool HasParent() const override { return true; }
  TComponent* GetParentComponent() const override { return parent_; }
  /// A panel becomes the parent; anything else makes this a top-level panel.
  void SetParentComponent(TComponent* parent) override;

  int loadedCalls = 0;

 protected:
  void Loaded() override;

 private:
  TSamplePanel* parent_ = nullptr;
  std::vector<TSamplePanel*> children_;
  int width_ = 100;
  TColor color_ = clDefault;
  TCursor cursor_ = crDefault;
};

/// Registers the classes above for construction by name.
void RegisterSampleClasses();

/// Reads `text` as a form file into a root that already owns components
/// (they must survive, with no loading flag left), then into a new
/// component; when that succeeds, writes it, reads that back and checks
/// that the second writing is the same text. Aborts on a broken rule;
/// form-file errors are expected and ignored. The body of the form-reader
/// fuzzer and of its corpus replay.
void CheckFormText(std::string_view text);

}  // namespace vozez::sample
