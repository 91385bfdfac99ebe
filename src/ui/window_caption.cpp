/*
 * Builds the caption for the three start modes: the updater names the firmware it carries, the
 * fuse tester shows no version, and any other mode shows the build mark only when one is given.
 */
#include "ui/window_caption.h"

#include "device/start_modes.h"
#include "ui/window_texts.h"

std::string WindowCaption(int startMode, const std::string& buildMark, const std::string& includedHexName,
                          bool skipVerify) {
  const std::string name = window_text::kProgramName;
  std::string caption;
  if (startMode == START_UPDATER) {
    caption = name + " " + window_text::kProgramVersion + window_text::kCaptionBuild + buildMark + "/" +
              window_text::kCaptionIncluded + includedHexName + ")";
  } else if (startMode == START_FUSE_TESTER) {
    caption = name + window_text::kCaptionFuseTester + buildMark + "/";
  } else {
    caption = name + " " + window_text::kProgramVersion + window_text::kCaptionRevision;
    if (!buildMark.empty()) caption += window_text::kCaptionBuild + buildMark + "/";
  }
  // Appended in every mode.
  if (skipVerify) caption += window_text::kCaptionNonVerify;
  return caption;
}
