#pragma once
// The two ways an EE transfer goes; ReadEe and WriteEe pick one after their
// checks (the range is then inside the EEPROM and the EE buffer).

#include "device/ee_transfer.h"

class CJobContext;

TEeResult ReadEeTwi(CJobContext& chan);
TEeResult WriteEeTwi(CJobContext& chan);
TEeResult ReadEeDirect(CJobContext& chan);
TEeResult WriteEeDirect(CJobContext& chan);
