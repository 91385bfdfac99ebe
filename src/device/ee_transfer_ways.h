#pragma once
// The two ways an EE transfer goes; ReadEe and WriteEe pick one after their
// checks (the range is then inside the EEPROM and the EE buffer).

class CUnitLink;

int ReadEeTwi(CUnitLink& chan);
int WriteEeTwi(CUnitLink& chan);
int ReadEeDirect(CUnitLink& chan);
int WriteEeDirect(CUnitLink& chan);
