#pragma once
// What the checks before an upload and a file choice say and ask. Kept
// letter for letter, misspellings and all ("You tray", "Programing",
// "choosen"): operators answer these boxes by their look, scripts match the
// CLI's refusals, and the production record keeps them as the reason of a
// refused job. Do not correct them; the presenter adds the comparison lines
// beneath a question and the advice beneath a refusal.

namespace check_text {

// ---- an updater refuses ----
inline constexpr char kUpdaterBootloader[] = "Name of HEX is bootloader !!!\nPrograming disabled !!!";
inline constexpr char kUpdaterOtherHardware[] = "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!";
inline constexpr char kUpdaterOtherCustomer[] =
    "Hardware customer version doesn't correspond to this updater !!!\nPrograming disabled !!!";

// ---- an upload asks ----
inline constexpr char kOlder[] = "You tray to upload an older version of HEX !!!\nProgram anyway ???";
inline constexpr char kBootloader[] = "Name of HEX is bootloader !!!\nProgram anyway ???";
inline constexpr char kOtherHardware[] = "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???";
inline constexpr char kOtherCustomer[] =
    "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nProgram anyway ???";

// ---- an upload refuses ----
inline constexpr char kNotLocked[] = "Ignition NOT Locked, programming disabled !";
inline constexpr char kFuseError[] = "Ignition FUSE error, programming disabled !";

// ---- a file choice asks ----
inline constexpr char kChoiceBootloaderUnknownUnit[] = "Bootloader HEX choosen...\nAre you sure to use it ?";
inline constexpr char kChoiceBootloader[] = "Name of HEX is bootloader !!!\nChoose anyway ???";
inline constexpr char kChoiceOtherHardware[] = "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???";
inline constexpr char kChoiceOtherCustomer[] =
    "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nChoose anyway ???";
inline constexpr char kChoiceOlder[] = "This is an older version of HEX !!!\nChoose anyway ???";

// The caption of every box above.
inline constexpr char kCaption[] = "Warning";

}  // namespace check_text
