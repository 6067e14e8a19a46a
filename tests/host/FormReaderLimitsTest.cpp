// The form reader under large and failing input: it reads a stream as it
// parses, stops at the first error, and turns allocation failure into the
// host's out-of-memory exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "StreamingSample.h"
#include "host/Streaming.h"
#include "host/Streams.h"

namespace vozez {
namespace {

using namespace vozez::sample;

// A read-only stream of `head`, then `line` repeated `repeats` times, then
// `tail`, made as it is read; counts the bytes handed out.
class GeneratedStream : public TStream {
 public:
  GeneratedStream(String head, String line, std::int64_t repeats, String tail)
      : head_(std::move(head)), line_(std::move(line)), tail_(std::move(tail)),
        size_(static_cast<std::int64_t>(head_.size() + tail_.size()) +
              repeats * static_cast<std::int64_t>(line_.size())) {}

  std::int64_t Read(void* buffer, std::int64_t count) override {
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count && position_ < size_) {
      out[done++] = At(position_++);
    }
    handedOut_ += done;
    return done;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
    position_ = std::clamp<std::int64_t>(base + offset, 0, size_);
    return position_;
  }
  std::int64_t HandedOut() const { return handedOut_; }

 private:
  char At(std::int64_t p) const {
    const auto head = static_cast<std::int64_t>(head_.size());
    if (p < head) return head_[static_cast<std::size_t>(p)];
    const std::int64_t body = size_ - static_cast<std::int64_t>(tail_.size());
    if (p >= body) return tail_[static_cast<std::size_t>(p - body)];
    return line_[static_cast<std::size_t>((p - head) % static_cast<std::int64_t>(line_.size()))];
  }

  String head_, line_, tail_;
  std::int64_t size_;
  std::int64_t position_ = 0;
  std::int64_t handedOut_ = 0;
};

// A component whose setter fails to allocate, as a setter (or the reader)
// does under a memory limit.
class TGreedyComponent : public TComponent {
  VOZEZ_CLASS(TGreedyComponent, TComponent)
 public:
  using TComponent::TComponent;
  int Want() const { return 0; }
  void SetWant(int v) {
    if (v > 0) throw std::bad_alloc();
  }
};

const TClassInfo& TGreedyComponent::StaticClass() {
  using P = TProp<TGreedyComponent>;
  static const TClassInfo info("TGreedyComponent", &TComponent::StaticClass(), Constructor<TGreedyComponent>(),
                               nullptr, {P::Int("Want", &TGreedyComponent::Want, &TGreedyComponent::SetWant, 0)},
                               {});
  return info;
}

class FormReaderLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSampleClasses();
    RegisterClasses({&TGreedyComponent::StaticClass()});
  }
};

// An unknown property on line 2 of an 8 MB stream: reported after reading
// little more than the first piece of the stream, for either kind of error.
TEST_F(FormReaderLimits, TheFirstErrorOfALargeStreamIsReportedWithoutReadingOn) {
  constexpr std::int64_t kLines = 8 * 1024 * 1024 / 16;
  struct Case {
    const char* what;
    String line2;
    TClass expected;
    const char* fragment;
  } cases[] = {
      {"unknown property", "  Foo = 1\n", &EReadError::StaticClass(), "Line 2: Error reading Form1.Foo"},
      {"syntax error", "  Count = 12ab\n", &EParserError::StaticClass(), "Line 2: Invalid number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeneratedStream stream("object Form1: TSampleForm\n" + c.line2, "  Caption = 'x'\n", kLines, "end\n");
    TSampleForm form(nullptr);
    try {
      ReadComponentFromStream(stream, &form);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_TRUE(e.InheritsFrom(c.expected)) << e.ClassName();
      EXPECT_NE(String(e.what()).find(c.fragment), String::npos) << e.what();
    }
    EXPECT_LT(stream.HandedOut(), 1024 * 1024);
  }
}

// A large stream that is all right is read whole, in pieces.
TEST_F(FormReaderLimits, ALargeStreamIsReadToItsEnd) {
  GeneratedStream stream("\xEF\xBB\xBFobject Form1: TSampleForm\n", "  Caption = 'abc' +\n    'def'\n", 200000,
                         "  Count = 7\nend\n");
  TSampleForm form(nullptr);
  ReadComponentFromStream(stream, &form);
  EXPECT_EQ(form.Caption(), "abcdef");
  EXPECT_EQ(form.Count(), 7);
  EXPECT_EQ(stream.HandedOut(), stream.Size());
}

// Allocation failure while reading raises EOutOfMemory, and what the read
// created is freed as after any other failure.
TEST_F(FormReaderLimits, AllocationFailureRaisesOutOfMemoryAndLeavesNothing) {
  const String text =
      "object Form1: TSampleForm\n"
      "  object B: TSampleComponent\n  end\n"
      "  object G: TGreedyComponent\n    Want = 1\n  end\n"
      "end\n";
  TSampleForm form(nullptr);
  auto* kept = new TSampleComponent(&form);
  kept->SetName("Kept");
  EXPECT_THROW(ReadComponentFromText(text, &form), EOutOfMemory);
  ASSERT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0), kept);
  EXPECT_EQ(form.ComponentState() & (csLoading | csReading), 0u);
  EXPECT_THROW(std::unique_ptr<TComponent>(CreateComponentFromText(text, nullptr)), EOutOfMemory);
}

// Names are looked up through the owner's index: renaming, freeing and
// re-adding keep FindComponent right.
TEST_F(FormReaderLimits, FindComponentFollowsRenamesAndFrees) {
  TSampleForm form(nullptr);
  auto* a = new TSampleComponent(&form);
  a->SetName("Alpha");
  auto* b = new TSampleComponent(&form);
  b->SetName("Beta");
  EXPECT_EQ(form.FindComponent("ALPHA"), a);
  a->SetName("Gamma");
  EXPECT_EQ(form.FindComponent("alpha"), nullptr);
  EXPECT_EQ(form.FindComponent("gamma"), a);
  EXPECT_THROW(b->SetName("GAMMA"), EComponentError);
  EXPECT_EQ(form.FindComponent("Beta"), b);
  delete a;
  EXPECT_EQ(form.FindComponent("Gamma"), nullptr);
  b->SetName("Gamma");
  EXPECT_EQ(form.FindComponent("gamma"), b);
  TSampleForm other(nullptr);
  other.InsertComponent(b);
  EXPECT_EQ(form.FindComponent("Gamma"), nullptr);
  EXPECT_EQ(other.FindComponent("Gamma"), b);
  form.DestroyComponents();
  EXPECT_EQ(form.ComponentCount(), 0);
}

}  // namespace
}  // namespace vozez
