#pragma once
// The two ways an EE transfer goes; ReadEe and WriteEe pick one after their
// checks (the range is then inside the EEPROM and eeBuffer).

class CZEKchan;

int ReadEeTwi(CZEKchan& chan);
int WriteEeTwi(CZEKchan& chan);
int ReadEeDirect(CZEKchan& chan);
int WriteEeDirect(CZEKchan& chan);
