// The screenshot that goes with a mail: a BMP of the primary display in the
// temporary directory, read back by a real decoder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

#include "LogTestUtil.h"
#include "host/Graphics.h"
#include "host/ui/Headless.h"
#include "logcore/LogBase.h"

namespace vozez {
namespace {

namespace fs = testutil::fs;

// Each channel varies with position, so a pixel in the wrong place or a swapped channel order
// shows as a mismatch. Red is packed in the low byte and blue in the third; for (1, 2) this gives
// r 7, g 22, b 9.
TColor PatternAt(int x, int y) {
  int r = (x * 7) % 256, g = (y * 11) % 256, b = ((x + y) * 3) % 256;
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

// A display whose capture is a known picture.
class PatternDisplay : public ui::HeadlessBackend {
 public:
  // The base capture runs first so the bitmap takes the display's size and pixel format; only then
  // are the pixels overwritten.
  void CaptureScreen(TBitmap& into) override {
    ui::HeadlessBackend::CaptureScreen(into);
    for (int y = 0; y < into.Height(); ++y)
      for (int x = 0; x < into.Width(); ++x) into.SetPixelColor(x, y, PatternAt(x, y));
  }
};

// Prints width, height and bits per pixel from the header, then every pixel
// as "r g b", row by row from the top, as Pillow decodes them.
const char* const kBmpLister = R"(
import sys, struct
from PIL import Image
data = open(sys.argv[1], 'rb').read()
bpp = struct.unpack_from('<H', data, 28)[0]
img = Image.open(sys.argv[1])
assert img.format == 'BMP', img.format
img = img.convert('RGB')
print(img.width, img.height, bpp)
for y in range(img.height):
    for x in range(img.width):
        print(*img.getpixel((x, y)))
)";

// Points TMPDIR at a "temp" folder inside the test directory, so the screenshot's files land where
// FilesInTemp counts them. TearDown puts back the earlier value, or unsets it if there was none.
class ScreenshotTest : public testutil::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* old = std::getenv("TMPDIR");
    hadTmpDir_ = old != nullptr;
    if (old) savedTmpDir_ = old;
    tempDir_ = PathOf("temp");
    fs::create_directory(tempDir_);
    ::setenv("TMPDIR", tempDir_.c_str(), 1);
  }
  void TearDown() override {
    // Drops the display a test installed before the directory holding its files is removed.
    ui::SetCurrent(nullptr);
    if (hadTmpDir_)
      ::setenv("TMPDIR", savedTmpDir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    TempDirTest::TearDown();
  }
  std::size_t FilesInTemp() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(tempDir_), fs::directory_iterator()));
  }
  std::string tempDir_;

 private:
  bool hadTmpDir_ = false;
  std::string savedTmpDir_;
};

TEST_F(ScreenshotTest, BitmapOfTheDisplayInItsPixelFormat) {
  struct Case {
    int width, height;
    TPixelFormat format;
    int bpp;
  };
  // The 24- and 32-bit cases cover both pixel formats. A width of 37 makes a 111-byte 24-bit row
  // that a BMP pads to 112, and 1x1 is the smallest picture.
  const Case cases[] = {{37, 23, pf24bit, 24}, {40, 3, pf32bit, 32}, {1, 1, pf24bit, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bpp);
    auto display = std::make_unique<PatternDisplay>();
    display->SetScreenSize(c.width, c.height);
    display->SetScreenPixelFormat(c.format);
    ui::SetCurrent(std::move(display));

    const String name = TakeScreenshot(sfBitmap);
    // The file is the temporary folder plus "QZL", one to four hex digits and ".bmp". Exactly one
    // entry in the folder means only this BMP is left behind.
    EXPECT_TRUE(std::regex_match(name, std::regex(tempDir_ + "/QZL[0-9A-F]{1,4}\\.bmp"))) << name;
    EXPECT_EQ(FilesInTemp(), 1u) << "the temporary file itself is gone";

    // Python's stderr is merged into the output, so a decoder error shows up in the text printed
    // when the width check fails.
    std::istringstream out(testutil::RunPython(kBmpLister, name));
    int w = 0, h = 0, bpp = 0;
    out >> w >> h >> bpp;
    ASSERT_EQ(w, c.width) << out.str().substr(0, 500);
    ASSERT_EQ(h, c.height);
    EXPECT_EQ(bpp, c.bpp);
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int r = -1, g = -1, b = -1;
        out >> r >> g >> b;
        // The triple is packed the same way as PatternAt, so the two can be compared as one
        // number.
        if ((r | (g << 8) | (b << 16)) != PatternAt(x, y)) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    // Removing the file lets the next case's count of one entry hold again.
    fs::remove(name);
  }
}

// No display is set here, so ui::Current() gives the default headless one, whose size the picture
// must have.
TEST_F(ScreenshotTest, DefaultHeadlessDisplayGivesAPictureOfItsSize) {
  const String name = TakeScreenshot(sfBitmap);
  std::istringstream out(testutil::RunPython(R"(
import sys
from PIL import Image
img = Image.open(sys.argv[1])
print(img.format, img.width, img.height)
)",
                                             name));
  std::string format;
  int w = 0, h = 0;
  out >> format >> w >> h;
  EXPECT_EQ(format, "BMP");
  EXPECT_EQ(w, ui::Current().ScreenWidth());
  EXPECT_EQ(h, ui::Current().ScreenHeight());
}

TEST_F(ScreenshotTest, JpegIsRefusedBeforeAnythingReachesTheDisk) {
  try {
    TakeScreenshot(sfJpeg);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The thrown object must be exactly the base Exception class, not a subclass of it.
    EXPECT_EQ(e.ClassType(), &Exception::StaticClass());
    EXPECT_EQ(e.Message(),
              "Jpeg format is not supported because QZL_USE_JPEG directive disabled in vozez.inc file.");
  }
  EXPECT_EQ(FilesInTemp(), 0u);
}

TEST_F(ScreenshotTest, NoTemporaryNameRaisesWithTheReason) {
  struct Case {
    std::string tmpdir;
    int code;
  };
  // A missing folder gives ENOENT. A single 300-character name is longer than the usual 255-byte
  // limit for one path component, which gives ENAMETOOLONG.
  const Case cases[] = {
      {PathOf("missing"), ENOENT},
      {"/" + std::string(300, 'd'), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    try {
      TakeScreenshot(sfBitmap);
      ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      // The message must contain the system text for the same error code.
      EXPECT_NE(e.Message().find(std::strerror(c.code)), String::npos) << e.Message();
    }
  }
  EXPECT_EQ(FilesInTemp(), 0u);
}

}  // namespace
}  // namespace vozez
