// Form files: collection items of a class derived from the collection's
// item class are written with their class and read back as that class.
#include <gtest/gtest.h>

#include <memory>

#include "StreamingSample.h"
#include "host/Streaming.h"

namespace vozez {
namespace {

using namespace vozez::sample;

/// An item of a descendant class with a property of its own.
class TSpecialItem : public TSampleItem {
  VOZEZ_CLASS(TSpecialItem, TSampleItem)
 public:
  using TSampleItem::TSampleItem;
  int Level() const { return level_; }
  void SetLevel(int v) { level_ = v; }

 private:
  int level_ = 0;
};

const TClassInfo& TSpecialItem::StaticClass() {
  using P = TProp<TSpecialItem>;
  static const TClassInfo info("TSpecialItem", &TSampleItem::StaticClass(), nullptr, ItemConstructor<TSpecialItem>(),
                               {P::Int("Level", &TSpecialItem::Level, &TSpecialItem::SetLevel, 0)}, {});
  return info;
}

class StreamingItemClass : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSampleClasses();
    RegisterClass(&TSpecialItem::StaticClass());
  }
};

TEST_F(StreamingItemClass, ItemsOfADerivedClassRoundTripAsThatClass) {
  TSampleComponent c(nullptr);
  c.SetName("C");
  static_cast<TSampleItem*>(c.Items()->Add())->SetCaption("plain");
  auto* special = new TSpecialItem(c.Items());
  special->SetCaption("special");
  special->SetLevel(3);
  new TSpecialItem(c.Items());  // all defaults: only its class is written

  const String text = WriteComponentToText(&c);
  EXPECT_NE(text.find("    item\n      Caption = 'plain'\n"), String::npos) << text;
  EXPECT_NE(text.find("    item: TSpecialItem\n      Caption = 'special'\n      Level = 3\n"), String::npos) << text;
  EXPECT_NE(text.find("    item: TSpecialItem\n    end>"), String::npos) << text;

  TSampleComponent read(nullptr);
  ReadComponentFromText(text, &read);
  ASSERT_EQ(read.Items()->Count(), 3);
  EXPECT_STREQ(read.Items()->Items(0)->ClassName().c_str(), "TSampleItem");
  auto* back = dynamic_cast<TSpecialItem*>(read.Items()->Items(1));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Caption(), "special");
  EXPECT_EQ(back->Level(), 3);
  EXPECT_NE(dynamic_cast<TSpecialItem*>(read.Items()->Items(2)), nullptr);
  EXPECT_EQ(WriteComponentToText(&read), text);
}

TEST_F(StreamingItemClass, ItemClassErrorsNameTheLine) {
  struct Case {
    const char* name;
    const char* itemClass;
    const char* message;
    bool classNotFound;
  } const cases[] = {
      {"unknown class", "TNoSuchItem", "Line 3: Class TNoSuchItem not found", true},
      {"not an item class descendant", "TSampleComponent",
       "Line 3: Error reading C.Items[0]: Class TSampleComponent is not of the item class TSampleItem", false},
      {"an ancestor of the item class", "TCollectionItem",
       "Line 3: Error reading C.Items[0]: Class TCollectionItem is not of the item class TSampleItem", false},
  };
  RegisterClass(&TCollectionItem::StaticClass());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const String text = String("object C: TSampleComponent\n  Items = <\n    item: ") + k.itemClass +
                        "\n      Caption = 'x'\n    end>\nend\n";
    TSampleComponent c(nullptr);
    try {
      ReadComponentFromText(text, &c);
      ADD_FAILURE() << "no error";
    } catch (const EFilerError& e) {
      EXPECT_EQ(e.Message(), k.message);
      EXPECT_EQ(dynamic_cast<const EClassNotFound*>(&e) != nullptr, k.classNotFound);
      EXPECT_EQ(dynamic_cast<const EReadError*>(&e) != nullptr, !k.classNotFound);
    }
  }
}

TEST_F(StreamingItemClass, FilesWithoutItemClassesReadAsBefore) {
  TSampleComponent c(nullptr);
  ReadComponentFromText("object C: TSampleComponent\n  Items = <\n    item\n      Weight = 4\n    end\n    item end>\nend\n",
                        &c);
  ASSERT_EQ(c.Items()->Count(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_STREQ(c.Items()->Items(i)->ClassName().c_str(), "TSampleItem");
  EXPECT_EQ(static_cast<TSampleItem*>(c.Items()->Items(0))->Weight(), 4);
}

}  // namespace
}  // namespace vozez
