// Log core: a few records in both formats, and the files they make.
#include <filesystem>
#include <iostream>

#include "Demo.h"
#include "logcore/LogBase.h"

VOZEZ_DEMO_SECTION(60, "Log core: records in text and XML format") {
  using namespace vozez;
  TQZLogBase text(nullptr);
  text.SetLogFile(workDir + "/qzevents.log");
  text.WriteAsString("START", "Application started\r\n");
  text.WriteAsString("USER", "User: demo\r\n");
  text.WriteAsInteger("COUNT", -2147483647 - 1);
  text.WriteAsString("EOL", "\r\n");
  std::cout << "Text format: the values as they are, one after the other.\n";
  demo::PrintFile(text.LogFile());

  TQZLogBase xml(nullptr);
  xml.SetLogFile(workDir + "/qzevents.log");
  xml.SetFormatting(qzlfXML);  // renames the file to qzevents.xml
  xml.WriteAsString("START", "Application started");
  xml.WriteAsString("ERROR", "Division by zero\r\nat Unit1.pas line 42");
  xml.WriteAsInteger("COUNT", 3);
  std::cout << "XML format: " << xml.LogFile() << ", each record before the closing tag.\n";
  demo::PrintFile(xml.LogFile());

  std::cout << "Send-to settings: attach screenshot " << (xml.SendTo()->AttachScreenShot() ? "yes" : "no")
            << ", attach log " << (xml.SendTo()->AttachLog() ? "yes" : "no") << ", mail body:\n"
            << xml.SendTo()->EMailBody() << "\n";

  // The screenshot a mail would carry: the primary display as a BMP in the
  // temporary directory (black on the headless display), deleted after use.
  const String shot = TakeScreenshot(xml.SendTo()->ScreenshotFormat());
  std::cout << "Screenshot: " << shot << ", " << std::filesystem::file_size(shot) << " bytes\n";
  std::filesystem::remove(shot);
  try {
    TakeScreenshot(sfJpeg);
  } catch (const Exception& e) {
    std::cout << "As JPEG: " << e.Message() << "\n";
  }
}
