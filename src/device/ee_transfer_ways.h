#pragma once
// The two ways an EE transfer goes; ReadEe and WriteEe pick one after their
// checks (the range is then inside the EEPROM and the EE buffer).

#include "device/ee_transfer.h"

class CUnitLink;

TEeResult ReadEeTwi(CUnitLink& chan);
TEeResult WriteEeTwi(CUnitLink& chan);
TEeResult ReadEeDirect(CUnitLink& chan);
TEeResult WriteEeDirect(CUnitLink& chan);
