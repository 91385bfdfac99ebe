#pragma once
// The two ways an EE transfer goes; ReadEe and WriteEe pick one after their
// checks (the range is then inside the EEPROM and eeBuffer).

class CLinkSession;

int ReadEeTwi(CLinkSession& chan);
int WriteEeTwi(CLinkSession& chan);
int ReadEeDirect(CLinkSession& chan);
int WriteEeDirect(CLinkSession& chan);
