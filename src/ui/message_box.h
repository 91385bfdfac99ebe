#pragma once
// Every message box of the window goes through one function, so that the poll
// loop can be suspended while one is open and tests can answer boxes without
// a screen.

#include <functional>
#include <string>

enum class TBoxStyle : int {
  ErrorOk,       // error icon, OK
  WarningOk,     // warning icon, OK
  WarningYesNo,  // warning icon, Yes and No; No is the default, so Enter (and Escape) answers No
};

enum class TBoxAnswer : int { Ok, Yes, No };

// Answers a box: text, caption and style in, the button pressed out.
using TBoxAnswerer = std::function<TBoxAnswer(const std::string& text, const std::string& caption, TBoxStyle style)>;

// The real, modal and ownerless QMessageBox.
TBoxAnswer ShowModalBox(const std::string& text, const std::string& caption, TBoxStyle style);
