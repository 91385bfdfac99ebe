#include "ui/window_caption.h"

#include "device/start_modes.h"

const char kProgramName[] = "Rarivaze RIZAVAZI";
const char kProgramVersion[] = "2.2";

std::string WindowCaption(int startMode, const std::string& buildMark, const std::string& includedHexName,
                          bool skipVerify) {
  const std::string name = kProgramName;
  std::string caption;
  if (startMode == START_UPDATER) {
    caption = name + " " + kProgramVersion + "      /build:" + buildMark + "/" + "      (included: " + includedHexName +
              ")";
  } else if (startMode == START_FUSE_TESTER) {
    caption = name + " FUSE TESTER       /build:" + buildMark + "/";
  } else {
    caption = name + " " + kProgramVersion + " REV ";
    if (!buildMark.empty()) caption += "      /build:" + buildMark + "/";
  }
  if (skipVerify) caption += " <non verify>";
  return caption;
}
