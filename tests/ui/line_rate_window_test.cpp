// The window's line rate: the setting chooses it, the control changes it,
// and the hardware group's title line says at which rate the link runs and
// why; a stored value that is no line rate is refused like any other.

#include <QComboBox>
#include <QLabel>
#include <QSettings>

#include "window_unit_fixture.h"

namespace {

class LineRateWindow : public WindowOnUnit {
 protected:
  void StoreSpeed(const char* value) {
    QSettings s(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
    s.setValue("BOOTLOADER/Speed", value);
  }
  void StartUnitUpTo(int maxBaud) {
    fs::create_directories(home / "TESTBL");
    TUnitConfig config;
    config.preset = *FindUnitPreset("m328");
    config.maxBaud = maxBaud;
    line = std::make_shared<CVirtualLine>();
    unit = std::make_unique<CLineUnit>(line, config);
    ports->RegisterVirtualLine(kCom, line);
    presentPorts = {kCom};
    unit->Start();
  }
  int UnitBaud() {
    return unit->With([](CUnitEngine& e) { return e.Baud(); });
  }
};

TEST_F(LineRateWindow, TheStoredRateIsUsedAndShownWithItsReason) {
  struct TCase {
    int maxBaud;  // the unit's highest rate (0: every rate)
    int baud;     // where the link runs
    const char* shown;
  } cases[] = {
      {0, 1000000, "Line at 1000000 baud"},
      {500000, 115200, "Line at 115200 baud: the unit refused 1000000 baud"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.shown);
    StoreSpeed("1000000");
    StartUnitUpTo(c.maxBaud);
    Open(UnitEnvironment());
    EXPECT_EQ(Control<QComboBox>("ComboBoxSpeed")->currentData().toInt(), 1000000);
    ASSERT_TRUE(ConnectAndReadHead());
    ASSERT_TRUE(TickUntil([&] { return !Text("LabelRate").empty(); }, 200, 2));
    EXPECT_EQ(Text("LabelRate"), c.shown);
    EXPECT_EQ(UnitBaud(), c.baud);
    form.reset();
    unit->Stop();
    ports->UnregisterPort(kCom);
  }
}

TEST_F(LineRateWindow, TheControlChoosesForTheNextHeadReadAndIsStored) {
  StartUnit("m328");
  Open(UnitEnvironment());
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(UnitBaud(), 115200);
  EXPECT_EQ(Text("LabelRate"), "Line at 115200 baud") << "the rate the line runs at, chosen or not";
  QComboBox* box = Control<QComboBox>("ComboBoxSpeed");
  box->setCurrentIndex(box->findData(500000));
  emit box->activated(box->currentIndex());
  ASSERT_EQ(form->Channel().PostReadHead(), TPostResult::kDone);
  ASSERT_TRUE(TickUntil([&] { return !JobPending(form->Channel()); }, 2000, 2));
  EXPECT_EQ(UnitBaud(), 500000);
  ASSERT_TRUE(form->close());
  QSettings s(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
  EXPECT_EQ(s.value("BOOTLOADER/Speed").toInt(), 500000);
}

TEST_F(LineRateWindow, AStoredValueThatIsNoLineRateIsRefused) {
  StoreSpeed("230400");
  Open();
  EXPECT_EQ(Control<QComboBox>("ComboBoxSpeed")->currentData().toInt(), 0);
  EXPECT_EQ(Text("LabelInfo"), "Speed=230400 is no line rate: 115200 used");
}

// Each rate is listed once, 115200 being the units' own; the line says the
// rate it really runs at, also for a unit without high speed that stays at
// 57600; the control is in the closed window, before any Connect.
TEST_F(LineRateWindow, EachRateOnceAndTheRateTheLineRunsAt) {
  StoreSpeed("115200");
  StartUnit("m128");  // no high-speed commands
  Open(UnitEnvironment());
  QComboBox* box = Control<QComboBox>("ComboBoxSpeed");
  std::vector<std::string> listed;
  for (int i = 0; i < box->count(); ++i) listed.push_back(box->itemText(i).toStdString());
  EXPECT_EQ(listed, (std::vector<std::string>{"57600", "115200", "250000", "345500", "500000", "691000", "1000000"}));
  EXPECT_EQ(box->currentText().toStdString(), "115200");
  EXPECT_EQ(box->currentData().toInt(), 0) << "115200 is no choice of its own";
  EXPECT_TRUE(box->isVisibleTo(form.get()));
  EXPECT_TRUE(QRect(QPoint(0, 0), form->size()).contains(QRect(box->mapTo(form.get(), QPoint(0, 0)), box->size())))
      << "within the closed window";

  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickUntil([&] { return !Text("LabelRate").empty(); }, 200, 2));
  EXPECT_EQ(Text("LabelRate"), "Line at 57600 baud");
  EXPECT_EQ(UnitBaud(), 57600);
  ASSERT_TRUE(form->close());
  QSettings s(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
  EXPECT_FALSE(s.contains("BOOTLOADER/Speed")) << "the units' own rate is stored as no choice";
}

}  // namespace
