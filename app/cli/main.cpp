// rizavazi-cli: the scripting and production-line front end. Each capability
// of the tool is a verb; `rizavazi-cli help VERB` explains one.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "archive/core_context.h"
#include "cli/cli_startup.h"
#include "cli/verb_suggestion.h"
#include "cli/verbs.h"
#include "rizavazi_version.h"

// Verb entry points, one file each (verb_<name>.cpp).
// (declarations are added here as verbs arrive)
TExitCode RunArchive(CCoreContext& core, int argc, char** argv);
// Like RunArchive above, each entry point gets the core context main built and only the arguments
// after the verb's name: RunMain passes argc - 2 and argv + 2. Each returns the exit code that
// main turns into the process status, and the kVerbs table below ties each of them to its name.
TExitCode RunCheckName(CCoreContext& core, int argc, char** argv);
TExitCode RunStartup(CCoreContext& core, int argc, char** argv);
TExitCode RunConvert(CCoreContext& core, int argc, char** argv);
TExitCode RunUpdater(CCoreContext& core, int argc, char** argv);
TExitCode RunPorts(CCoreContext& core, int argc, char** argv);
TExitCode RunConnect(CCoreContext& core, int argc, char** argv);
TExitCode RunInfo(CCoreContext& core, int argc, char** argv);
TExitCode RunUpload(CCoreContext& core, int argc, char** argv);
TExitCode RunDownload(CCoreContext& core, int argc, char** argv);
TExitCode RunEeRead(CCoreContext& core, int argc, char** argv);
TExitCode RunEeWrite(CCoreContext& core, int argc, char** argv);
TExitCode RunLd(CCoreContext& core, int argc, char** argv);
TExitCode RunSt(CCoreContext& core, int argc, char** argv);
TExitCode RunDoctor(CCoreContext& core, int argc, char** argv);
TExitCode RunPortshare(CCoreContext& core, int argc, char** argv);
TExitCode RunHistory(CCoreContext& core, int argc, char** argv);
TExitCode RunKeys(CCoreContext& core, int argc, char** argv);
TExitCode RunSign(CCoreContext& core, int argc, char** argv);
TExitCode RunVerify(CCoreContext& core, int argc, char** argv);
TExitCode RunRecord(CCoreContext& core, int argc, char** argv);

// Every verb is known from this table alone. FindVerb looks names up here, and PrintUsage lists
// every entry in this order with its summary. 'help VERB', or a --help anywhere before "--",
// prints the entry's help text unchanged through fputs, so a '%' in it needs no escaping. The help
// entry carries no run function because RunMain answers "help" before it looks up a verb to run;
// any entry without one is reported as an unknown verb. A verb added here also needs its Run
// declaration above, and it appears in the usage list at once.
const TVerb kVerbs[] = {
    {"help", "explain a verb", "usage: rizavazi-cli help VERB\n", nullptr},
    {"archive", "list or extract the archive appended to a file",
     "usage: rizavazi-cli archive list FILE\n"
     "       rizavazi-cli archive extract FILE NAME OUT\n"
     "       rizavazi-cli archive verify UPDATER\n"
     "\n"
     "FILE is a special updater or any file with an archive appended at a\n"
     "256-byte boundary (or an archive on its own).\n"
     "\n"
     "list     prints every entry: uncompressed size, stored zlib size (0 = stored\n"
     "         as is), last-write time in UTC, and the path inside the archive.\n"
     "extract  writes the uncompressed bytes of entry NAME to OUT and gives OUT the\n"
     "         entry's time. NAME is the path inside the archive; levels are\n"
     "         separated by '\\' or '/'.\n"
     "verify   says who signed the firmware a special updater carries, judged by\n"
     "         this station's trusted keys as its upload judges it: signed by NAME\n"
     "         (fingerprint), signed by an untrusted key, unsigned, or INVALID.\n"
     "\n"
     "Exit status: 0 done; 1 no file, no archive, no such entry, damaged entry or\n"
     "write failure (a damaged archive lists the part that could be read, exit 0);\n"
     "3 verify: the firmware is not signed by a trusted key; 64 wrong arguments.\n",
     RunArchive},
    {"check-name", "check a firmware file name against a unit's key, customer and mark",
     "usage: rizavazi-cli check-name FILE --key K [--customer C] [--mark yymmddx]\n"
     "\n"
     "Checks the name of firmware FILE the way an upload checks it against the\n"
     "connected unit, and prints what does not fit:\n"
     "  bootloader      the path names a bootloader (\"bootloader...\", \"bl128w...\")\n"
     "  wrong hardware  the name carries none of the file names of hardware key K\n"
     "  wrong customer  the customer letter before the extension (\"_B.hex\") is not C\n"
     "  older           the version mark at the front of the name (yymmddx) is older\n"
     "                  than the unit's mark; a name without a mark takes the file's\n"
     "                  date\n"
     "\n"
     "  --key K         the unit's hardware key (0x0085, 133, ...)\n"
     "  --customer C    the unit's customer: a digit, a letter, or its code (0..9,\n"
     "                  200..225); without it the customer is not checked\n"
     "  --mark M        the version mark of the unit's firmware (yymmddx, a '+'\n"
     "                  after it for a '+' version; \"none\" for no mark); without it\n"
     "                  the version is not compared\n"
     "\n"
     "\n"
     "usage: rizavazi-cli check-name FILE --port P [--timeout S] [--log]\n"
     "\n"
     "The same checks against the unit on port P (n, COMn or a device path): its\n"
     "hardware key, customer and the version mark of its firmware come from its\n"
     "head read.\n"
     "\n"
     "Exit status: 0 the file suits the unit; 3 one or more findings (the checks of\n"
     "an upload would ask or refuse); 1 the head read failed; 2 no connection;\n"
     "64 usage error.\n",
     RunCheckName},
    {"info", "read the connected unit's head and show it",
     "usage: rizavazi-cli info --port P [--port P2 ...] [--timeout S] [--tunnel] [--log] [--json]\n"
     "\n"
     "Opens port P (n, COMn or a device path), waits for the unit's bootloader\n"
     "(\"Power off/on the ignition !\"), reads the unit's head and shows what the\n"
     "window's information panel shows: processor with page size and fuse or lock\n"
     "bits, customer version, hardware key and name, bootloader length and version\n"
     "with its command set, tunnel, firmware state (---CORRECT---, ---CORRUPTED---,\n"
     "---EMPTY---), booting flag, serial number, time of the last programming,\n"
     "version mark and note, then the status line (\"Ignition connected\", \"...NOT\n"
     "LOCKED\", \"...Fuse error\"). After an upload that was broken off a last line says\n"
     "that the firmware is incomplete and the unit stays in its bootloader.\n"
     "\n"
     "  --timeout S  give up waiting for the unit after S seconds (default 30)\n"
     "  --tunnel     enter the unit's tunnel first and show the unit behind it\n"
     "  --speed RATE the rate a unit with the high-speed bit is taken to after its\n"
     "               head read, instead of 115200: 57600, 115200, 250000, 345500,\n"
     "               500000, 691000 or 1000000 (also RIZAVAZI_SPEED; the option\n"
     "               wins). A unit that refuses it, an adapter that cannot run it\n"
     "               or a change that is not confirmed leaves the link at a rate\n"
     "               that answers, and one line says which and why; a unit that\n"
     "               answers at no rate after the change fails the job (\"power\n"
     "               the unit off and on\"). Units without the bit keep their rate\n"
     "  --log        write the communication log (log.log in the current directory)\n"
     "  --json       print the same facts as one JSON object with stable keys;\n"
     "               text fields (the note above all) pass bytes that form valid\n"
     "               UTF-8 through as they are, and write every other byte b as\n"
     "               \\u00bb (the byte read as Latin-1), so no byte is lost;\n"
     "               \"uploadUnfinished\" is true after an upload that did not end\n"
     "\n"
     "Several ports (--port A --port B ...): every unit gets the whole job at\n"
     "once, on a channel of its own; texts are tagged with their port, a terminal\n"
     "shows one progress line per port, and with --json every object carries a\n"
     "\"port\" member. A port that fails does not stop the others. At the end a\n"
     "table of port, unit serial and result (with --json one \"summary\" object);\n"
     "the exit status is the worst of the ports' (1 above 64 above 2 above 3).\n"     "\n"
     "A unit whose bootloader differs from the reference files (TESTBL) is shown\n"
     "all the same, with \"BOOTLOADER verify FAIL\" as its own line in place of the\n"
     "status line (with --json: \"result\":1 and that \"message\"). Control bytes\n"
     "in the note are shown as \\xNN.\n"
     "\n"
     "Exit status: 0 shown; 1 the head read failed (its message and detail are\n"
     "printed), or the bootloader check failed; 2 the port cannot be opened or no\n"
     "unit answered; 64 usage error.\n",
     RunInfo},
    {"upload", "upload a firmware file to the connected unit",
     "usage: rizavazi-cli upload --port P [--port P2 ...] FILE [--yes] [--no-verify | --verify]\n"
     "                           [--note TEXT] [--timeout S] [--log] [--json]\n"
     "       rizavazi-cli upload --port P [--port P2 ...] --auto DIR [--allow-older] [options]\n"
     "\n"
     "Connects (\"Power off/on the ignition !\"), reads the unit's head and checks FILE\n"
     "(Intel HEX or S-record) against it as the window does before an upload:\n"
     "a bootloader name, another hardware, another customer or an older version is\n"
     "asked about on the terminal; an unlocked unit or a fuse error refuses the\n"
     "upload. Then clears the run mark, writes and verifies the pages, locks the\n"
     "processor and writes the HW table and the note (\"HEX succesfully uploaded\").\n"
     "A special updater takes no FILE: it uploads its own firmware, with the\n"
     "updater's checks.\n"
     "\n"
     "  --yes         answer every question with yes (without it and without a\n"
     "                terminal on stdin the answer is no)\n"
     "  --no-verify   skip the read-back of the pages written; by default (--verify)\n"
     "                every page is read back and compared, whatever the unit, and a\n"
     "                page that differs is written again\n"
     "  --note TEXT   the note written into the unit ('~' for a gap), at most 128\n"
     "                bytes; without it the unit keeps its note\n"
     "  --auto DIR    choose the file as the window's AUTO mode does, in DIR: of\n"
     "                the files named after the unit's hardware (*<name>*.hex,\n"
     "                .mot for SH-2 units) that suit its customer version and\n"
     "                start with a version mark, the newest by mark; says which\n"
     "                and why. Like the window's AUTO mode it uploads the file\n"
     "                only when it is later than the unit's sound firmware, then\n"
     "                through the usual checks. Each port's unit gets its own\n"
     "                choice; a unit for which nothing suits, or whose firmware is\n"
     "                as new, is refused (exit 3); a DIR or a chosen file that\n"
     "                cannot be read fails (exit 1)\n"
     "  --allow-older with --auto: upload the chosen file even when it is not\n"
     "                later (the older-version question is then asked; --yes\n"
     "                alone never answers it in AUTO)\n"
     "Common options: --timeout S (wait at most S seconds for the unit, default 30),\n"
     "--speed RATE (the line rate after the head read; see info --help),\n"
     "--log (communication log in log.log), --json (one JSON line per step and a\n"
     "final result line on stdout instead of the progress bar on stderr).\n"
     "\n"
     "A progress bar (whole job, running step) and the step's text go to stderr\n"
     "when it is a terminal. Ctrl-C, a hang-up (SIGHUP) or a closed\n"
     "output (SIGPIPE) stops cleanly: the job is broken off and reported, exit 1,\n"
     "also while the unit is still awaited. An output closed after the job has\n"
     "ended leaves the job's result.\n"
     "\n"
     "FILE is loaded before the unit is asked to be powered: a file that is\n"
     "missing, unreadable or does not parse ends the run at once (\"HEX lodaing -\n"
     "failed...\", the reader's text, and the path with the system's reason).\n"
     "Output and input files of download, ee-read and ee-write are checked the same\n"
     "way; a port that cannot be opened is followed by its device and the reason\n"
     "(no such device, permission denied, in use by another program).\n"
     "\n"
     "Several ports (--port A --port B ...): every unit gets the whole job at\n"
     "once, on a channel of its own; texts are tagged with their port, a terminal\n"
     "shows one progress line per port, and with --json every object carries a\n"
     "\"port\" member. A port that fails does not stop the others. At the end a\n"
     "table of port, unit serial and result (with --json one \"summary\" object);\n"
     "the exit status is the worst of the ports' (1 above 64 above 2 above 3).\n"     "With several ports nobody can answer for one unit: a question is answered\n"
     "yes only with --yes.\n"
     "\n"
     "Every upload, download, EE read and write and info run is kept in the\n"
     "production record (see 'rizavazi-cli help history').\n"
     "\n"
     "The checks are made for the unit whose head was read; when the job's own\n"
     "head read meets another unit (swapped, or restarted into another command\n"
     "set), nothing is written: \"another unit answered: checks were made for ...;\n"
     "connect again\" and the unit now on the line, exit 3.\n"
     "\n"
     "Exit status: 0 uploaded; 1 the job failed (message and detail printed), or\n"
     "FILE does not load; 2 no connection; 3 refused, answered no, or another unit\n"
     "answered; 64 usage error.\n",
     RunUpload, true},
    {"download", "read the unit's firmware into an Intel HEX file",
     "usage: rizavazi-cli download --port P [--port P2 ...] FILE [--no-verify | --verify]\n"
     "                             [--timeout S] [--log] [--json]\n"
     "\n"
     "Connects, reads the head and writes the unit's application area to FILE as\n"
     "Intel HEX (\"HEX succesfully stored\"). Every page is read twice and taken when\n"
     "two reads agree (--verify, the default); --no-verify reads each page once.\n"
     "Several ports (--port A --port B ...): every unit gets the whole job at\n"
     "once, on a channel of its own; texts are tagged with their port, a terminal\n"
     "shows one progress line per port, and with --json every object carries a\n"
     "\"port\" member. A port that fails does not stop the others. At the end a\n"
     "table of port, unit serial and result (with --json one \"summary\" object);\n"
     "the exit status is the worst of the ports' (1 above 64 above 2 above 3).\n"     "Each unit of several writes a file of its own: the port's name before the\n"
     "extension (down.hex: down_COM33.hex, down_ttyUSB1.hex); ports that share a\n"
     "device name take their whole path (down_dev_serial_by-id_A_port0.hex).\n"
     "Common options: --timeout S (wait at most S seconds for the unit, default 30),\n"
     "--speed RATE (the line rate after the head read; see info --help),\n"
     "--log (communication log in log.log), --json (one JSON line per step and a\n"
     "final result line on stdout instead of the progress bar on stderr).\n"
     "\n"
     "Exit status: 0 stored; 1 the job failed; 2 no connection; 64 usage error.\n",
     RunDownload, true},
    {"ee-read", "read the unit's EEPROM into a binary file",
     "usage: rizavazi-cli ee-read --port P --from A --to B FILE [--timeout S] [--log] [--json]\n"
     "\n"
     "Reads the EEPROM bytes A..B (inclusive; cut at the end of the unit's EEPROM)\n"
     "into FILE as raw bytes: byte i of the file is EEPROM byte A + i\n"
     "(\"EE data (BIN) succesfully stored\").\n"
     "Common options: --timeout S (wait at most S seconds for the unit, default 30),\n"
     "--speed RATE (the line rate after the head read; see info --help),\n"
     "--log (communication log in log.log), --json (one JSON line per step and a\n"
     "final result line on stdout instead of the progress bar on stderr).\n"
     "\n"
     "Exit status: 0 stored; 1 the job failed; 2 no connection; 3 the unit offers\n"
     "no EEPROM transfer; 64 usage error, an empty range (B before A) or a start A\n"
     "at or beyond the end of the unit's EEPROM (one message; with --json a line\n"
     "{\"event\":\"usage\",\"job\":...,\"message\":...}).\n",
     RunEeRead, true},
    {"ee-write", "write a binary file into the unit's EEPROM",
     "usage: rizavazi-cli ee-write --port P --from A --to B FILE [--timeout S] [--log] [--json]\n"
     "\n"
     "Writes FILE (raw bytes) into the EEPROM from A on: at most B - A + 1 bytes,\n"
     "no more than the file holds, cut at the end of the unit's EEPROM\n"
     "(\"EE data (BIN) succesfully uploaded\"). An empty FILE is refused before the\n"
     "unit is asked to be powered.\n"
     "Common options: --timeout S (wait at most S seconds for the unit, default 30),\n"
     "--speed RATE (the line rate after the head read; see info --help),\n"
     "--log (communication log in log.log), --json (one JSON line per step and a\n"
     "final result line on stdout instead of the progress bar on stderr).\n"
     "\n"
     "Exit status: 0 written; 1 the job failed; 2 no connection; 3 the unit offers\n"
     "no EEPROM transfer; 64 usage error, an empty range (B before A) or a start A\n"
     "at or beyond the end of the unit's EEPROM (one message; with --json a line\n"
     "{\"event\":\"usage\",\"job\":...,\"message\":...}).\n",
     RunEeWrite, true},
    {"ld", "read one byte of the unit's data space",
     "usage: rizavazi-cli ld --port P ADDR [--timeout S] [--log] [--json]\n"
     "\n"
     "Connects, reads the head, then reads the byte at ADDR with the bootloader's LD\n"
     "and prints it as [ADDR]=0xVV.\n"
     "Common options: --timeout S (wait at most S seconds for the unit, default 30),\n"
     "--speed RATE (the line rate after the head read; see info --help),\n"
     "--log (communication log in log.log), --json (one JSON line per step and a\n"
     "final result line on stdout instead of the progress bar on stderr).\n"
     "\n"
     "Exit status: 0 read; 1 the address could not be set or the load failed;\n"
     "2 no connection; 3 the unit offers no single-byte LD/ST (its window would\n"
     "not either); 64 usage error, or an ADDR beyond what the unit can address\n"
     "(16 bits, 24 bits from 64 KiB of flash on, 32 bits on SH-2; nothing is sent).\n",
     RunLd},
    {"st", "store one byte into the unit's data space",
     "usage: rizavazi-cli st --port P ADDR VALUE [--timeout S] [--log] [--json]\n"
     "\n"
     "Connects, reads the head, then stores the byte VALUE at ADDR with the\n"
     "bootloader's ST.\n"
     "Common options: --timeout S (wait at most S seconds for the unit, default 30),\n"
     "--speed RATE (the line rate after the head read; see info --help),\n"
     "--log (communication log in log.log), --json (one JSON line per step and a\n"
     "final result line on stdout instead of the progress bar on stderr).\n"
     "\n"
     "Exit status: 0 stored; 1 the address could not be set or the store failed;\n"
     "2 no connection; 3 the unit offers no single-byte LD/ST (its window would\n"
     "not either); 64 usage error, or an ADDR beyond what the unit can address\n"
     "(16 bits, 24 bits from 64 KiB of flash on, 32 bits on SH-2; nothing is sent).\n",
     RunSt, true},
    {"startup", "show the start mode this program file decides",
     "usage: rizavazi-cli startup\n"
     "\n"
     "Every run first reads the archive appended to the program's own file. A\n"
     "special updater (built with 'rizavazi-cli updater') carries a firmware file\n"
     "and a marker entry with its version mark and starts in updater mode; an\n"
     "archive holding \"test2.tst\" starts the fuse tester; a program file without\n"
     "an archive is the full tool, whose version mark comes from its own file name\n"
     "(yymmddx_name, e.g. 261212a_rizavazi-cli).\n"
     "\n"
     "Prints:\n"
     "  start mode: normal | updater | fuse tester\n"
     "  included HEX: the archive entry the updater uploads (empty if none)\n"
     "  build mark: the version mark (7 characters, or empty)\n"
     "\n"
     "A program file that cannot read itself ends every run with \"Can't open\n"
     "myself !\" (exit 1); an archive with entries that make neither an updater nor\n"
     "a fuse tester ends it with \"Application is corrupted !!!\" (exit 1).\n",
     RunStartup},
    {"convert", "read an Intel HEX or S-record file, write it as Intel HEX",
     "usage: rizavazi-cli convert [--size N] [--start A] IN OUT\n"
     "Loads IN (Intel HEX, or Motorola S-record S19/S28/S37; the syntax is told by\n"
     "the first line that starts with ':' or 'S') into a memory image of N bytes\n"
     "(default 0x100000), erased to 0xFF, and writes the image to OUT as Intel HEX\n"
     "with extended segment address records, 16-byte records and CR LF line ends.\n"
     "Rows of 16 bytes that hold only 0xFF are left out.\n"
     "  --size N   image size in bytes; data at or beyond it is an error\n"
     "  --start A  start of the programmable area: bytes below A are reset to 0xFF\n"
     "             once the end record is read (default 0)\n"
     "Intel HEX data above the first MiB (extended linear base 0x100000 and up) is\n"
     "skipped. On failure prints the reason (for example\n"
     "\"LoadHex: Checksum error (line:12) !\") and exits with 1; usage errors exit 64.\n",
     RunConvert},
    {"updater", "build a special updater that carries one firmware file",
     "usage: rizavazi-cli updater FILE\n"
     "\n"
     "Builds a special updater: a copy of this program with an archive appended\n"
     "that holds the firmware FILE (Intel HEX or S-record) and a marker entry with\n"
     "this program's version mark. Started, the copy runs in updater mode and can\n"
     "only upload that firmware and show a unit's head (upload, info, connect);\n"
     "every other verb is refused as a usage error.\n"
     "\n"
     "This program's own file name must carry a version mark, e.g. a copy named\n"
     "261212a_rizavazi-cli. FILE's name must start with one too (yymmddx_, e.g.\n"
     "200114b_holmet.hex), must name hardware an updater can be built for, must\n"
     "carry no customer code, and must load into the first 250000 bytes.\n"
     "\n"
     "The updater is written beside FILE: \"_HW1.mot\" becomes\n"
     "\"_Al_box_uploader.exe\", \"_HW2.mot\" \"_plastic_box_uploader.exe\", \".hex\" or\n"
     "\".mot\" \"_uploader.exe\"; any other name gets \"_uploader.exe\" appended.\n"
     "\n"
     "The updater is a copy of this command-line program, so it is a command-line\n"
     "updater: run it as 'UPDATER upload --port N'. An updater built from the\n"
     "window (rizavazi, \"Create special updater\" or /UPLOADER_CREATE) is a copy\n"
     "of the window program and starts as a window updater.\n"
     "\n"
     "Prints the hardware the firmware is accepted for. Exit status: 0 built,\n"
     "1 refused or failed (the reason is printed; no output file is left),\n"
     "64 wrong arguments.\n",
     RunUpdater},
    {"keys", "make an Ed25519 key pair for signing firmware",
     "usage: rizavazi-cli keys new NAME\n"
     "\n"
     "Writes NAME.key (the private key, PKCS#8 PEM, mode 0600) and NAME.pub (the\n"
     "public key, SubjectPublicKeyInfo PEM, as 'openssl pkey -pubout' writes it)\n"
     "and prints the key's fingerprint (SHA-256 of its raw 32 bytes). Existing\n"
     "files are never overwritten. A station trusts the key once NAME.pub lies in\n"
     "<config>/trusted/ or /etc/rizavazi/trusted/; its name there is the file name\n"
     "without .pub or .pem.\n"
     "\n"
     "Exit status: 0 written; 1 a file exists or cannot be written; 64 usage error.\n",
     RunKeys},
    {"sign", "sign firmware files: FILE.sig beside each",
     "usage: rizavazi-cli sign --key NAME.key FILE...\n"
     "\n"
     "Writes FILE.sig beside each FILE: one line of base64 of the raw 64-byte\n"
     "Ed25519 signature of FILE's base name, a line end (\\n) and FILE's bytes.\n"
     "The name is signed because it carries the version mark and the hardware: a\n"
     "file renamed after signing no longer verifies. openssl makes the same file:\n"
     "  (printf '%s\\n' NAME; cat FILE) > msg\n"
     "  openssl pkeyutl -sign -rawin -inkey NAME.key -in msg | base64 -w0 > FILE.sig\n"
     "\n"
     "Exit status: 0 every file signed; 1 the key or a file failed; 64 usage error.\n",
     RunSign},
    {"verify", "say who signed firmware files, and whether this station trusts them",
     "usage: rizavazi-cli verify FILE...\n"
     "\n"
     "For each FILE, against the keys in <config>/trusted/ and\n"
     "/etc/rizavazi/trusted/ (and, to name an untrusted signer, the public keys\n"
     "beside FILE):\n"
     "  FILE: signed by NAME (FINGERPRINT)\n"
     "  FILE: signed by an untrusted key 'NAME' (FINGERPRINT)\n"
     "  FILE: unsigned\n"
     "  FILE: INVALID: why (changed or renamed after signing, a broken .sig)\n"
     "Key files that are not Ed25519 public keys are named on stderr and skipped.\n"
     "\n"
     "An upload refuses an INVALID file always. With RIZAVAZI_REQUIRE_SIGNED=1,\n"
     "RequireSigned=1 in the [BOOTLOADER] section of the settings file, or\n"
     "RequireSigned=1 in /etc/rizavazi/policy (which no user setting loosens), it\n"
     "uploads only files signed by a trusted key (exit 3 otherwise), and AUTO mode\n"
     "considers only such files.\n"
     "\n"
     "Exit status: 0 every file is signed by a trusted key; 3 at least one is not;\n"
     "1 a file cannot be read; 64 usage error.\n",
     RunVerify},
    {"portshare", "hand serial ports between programs: send or watch the port-sharing messages",
     "usage: rizavazi-cli portshare send --to CLASS PORT CODE\n"
     "       rizavazi-cli portshare listen [--as CLASS] [--count N] [--timeout S]\n"
     "\n"
     "Programs that share serial ports tell each other when a port is wanted or\n"
     "freed. Each program window listens on a Unix datagram socket\n"
     "<dir>/<CLASS>.<pid>, <dir> being $XDG_RUNTIME_DIR/rizavazi-portshare (or\n"
     "<config>/portshare without XDG_RUNTIME_DIR); a message is three little-endian\n"
     "32-bit words: 0x8309, PORT, CODE. The window rizavazi listens as TForm1; it\n"
     "sends PORT_WANTED and PORT_FREED to every TFormHlav window, then to every\n"
     "TMainForm window, without waiting.\n"
     "\n"
     "send    sends PORT and CODE to every window of CLASS (TForm1 for rizavazi).\n"
     "        CODE: PORT_WANTED (0x7FFFFFA2), PORT_FREED (0x7FFFFFA4), UNIT_CALIBRATE\n"
     "        (0x7FFFFFB0: the window connects or disconnects, and writes PORT as the\n"
     "        calibration value into the next unit with key 0x1088) or a number.\n"
     "listen  listens as CLASS (default TFormHlav) and prints each message as\n"
     "        \"port N code 0x7FFFFFA2 PORT_WANTED\"; ends after N messages or S\n"
     "        seconds when given.\n"
     "\n"
     "Exit status: 0 done; 1 no window of CLASS listens, or fewer than N messages\n"
     "came within S seconds; 64 usage error.\n",
     RunPortshare},
    {"ports", "list the serial ports present, as COM numbers",
     "usage: rizavazi-cli ports\n"
     "\n"
     "Prints one line per present port: COMn and its device. COMn is the device\n"
     "named by the link <config>/ports/comN when there is one, else COM1-COM32 are\n"
     "/dev/ttyS0-31 (listed only when a UART is behind them), COM33-COM64\n"
     "/dev/ttyUSB0-31 and COM65-COM96 /dev/ttyACM0-31. <config> is $RIZAVAZI_HOME,\n"
     "else $XDG_CONFIG_HOME/rizavazi, else ~/.config/rizavazi.\n",
     RunPorts},
    {"doctor", "check what this machine and user need to reach a unit",
     "usage: rizavazi-cli doctor [--port P] [--json]\n"
     "\n"
     "Checks, for port P (n, COMn or a device path) or for every present port:\n"
     "that you may open it (the dialout group, the device's mode), that no other\n"
     "program holds it (and names the one that does), the latency timer and the\n"
     "low-latency flag of USB adapters; then whether ModemManager or brltty runs\n"
     "(they probe or claim serial adapters), that the settings directory is\n"
     "writable, the reference bootloaders (TESTBL beside the program or in the\n"
     "settings directory),\n"
     "$XDG_RUNTIME_DIR for port sharing, and the desktop session (X11, Wayland\n"
     "or none) with what F11 can do there: from anywhere on X11, and on Wayland\n"
     "where the desktop's GlobalShortcuts portal answers, else in the window only.\n"
     "Every finding that needs doing something comes with the line that does it.\n"
     "\n"
     "  --json  one JSON object: {\"blocking\":bool,\"findings\":[{\"check\",\n"
     "          \"level\" (ok, note, warning, blocking), \"subject\", \"text\", \"fix\"}]}\n"
     "\n"
     "Exit status: 0 nothing blocks the use of the tool (notes and warnings may\n"
     "remain); 1 at least one finding blocks it; 64 usage error.\n",
     RunDoctor},
    {"history", "show the production record: the jobs this PC did on units",
     "usage: rizavazi-cli history [--serial S] [--port P] [--since DATE] [--until DATE]\n"
     "                            [--result R] [--signer K] [--limit N] [--station N]\n"
     "                            [--server] [--json|--csv]\n"
     "       rizavazi-cli history --stats [--since DATE] [--server] [--plot FILE.svg]\n"
     "\n"
     "Every job that talks to a unit (upload, download, ee-read, ee-write, and the\n"
     "head read of info; in the window the same jobs and the head read after\n"
     "Connect) is kept as one row of an SQLite database: start and end (UTC),\n"
     "host, user, station, port, program version, the unit's serial, hardware,\n"
     "processor, command set and version mark before and after, the file with\n"
     "its size and SHA-256 and who signed it, the note written, the result (done, failed, broken\n"
     "off, refused, interrupted), the texts the operator saw, duration, bytes\n"
     "each way, retries and NACKs. A job whose program was killed reads as\n"
     "interrupted.\n"
     "\n"
     "The record lives at $RIZAVAZI_RECORD when set (~ is the home directory;\n"
     "off, no, false, none or 0 switch it off), else $RIZAVAZI_HOME/record.sqlite\n"
     "when RIZAVAZI_HOME is set, else $XDG_DATA_HOME/rizavazi/record.sqlite, else\n"
     "~/.local/share/rizavazi/record.sqlite (the home from HOME, or from the user\n"
     "database). Record=0 (or off, no, false, none) in the [BOOTLOADER] section of\n"
     "the settings file switches it off. A job waits at most 1 s for a record\n"
     "another program has locked; the rows it could not write wait in\n"
     "RECORD.pending and go in with the next job or history that opens it. A\n"
     "database of another program is refused and left untouched; a record the\n"
     "user may not write is read as it is.\n"
     "\n"
     "Prints a table, newest first; --json one object per line, --csv a header\n"
     "and one line per job (fields with commas, quotes or line breaks quoted; a\n"
     "text a spreadsheet would run as a formula, =, +, -, @, starts with ', control\n"
     "bytes are written as \\xNN and 8-bit note bytes as their Latin-1 letters).\n"
     "  --serial S    only the unit with serial S (as shown: 240315-140907-0035a)\n"
     "  --port P      only jobs on port P, however it is written (200, COM200,\n"
     "                com200 or its device are one port)\n"
     "  --since DATE  jobs started at or after DATE (UTC: 2026-12-13 or\n"
     "                2026-12-13T13:05[:07]); --until DATE before it\n"
     "  --result R    done, failed, \"broken off\", refused, interrupted, running\n"
     "  --signer K    only uploads of firmware signed by key K (its name or\n"
     "                fingerprint), or \"unsigned\"\n"
     "  --limit N     the newest N rows\n"
     "  --station N   only jobs of station N (the station file's number)\n"
     "  --server      the rows of the whole line, from the line's server (see\n"
     "                'rizavazi-cli help record'), with the same filters\n"
     "  --stats       counts per result, per firmware (name and SHA-256) and per\n"
     "                port, and the median duration\n"
     "  --plot F.svg  with --stats: also a chart of jobs per day by result and of\n"
     "                the median job time, written to F.svg\n"
     "\n"
     "Exit status: 0 shown (also for a record with no job yet); 1 the record is\n"
     "off (the reason is printed) or cannot be read, or the listing was stopped\n"
     "(Ctrl-C, an output closed early); 64 usage error.\n",
     RunHistory},
    {"record", "send the record's rows to the line's server, or show what waits",
     "usage: rizavazi-cli record sync\n"
     "       rizavazi-cli record status\n"
     "\n"
     "A line of stations shares one record on a PostgreSQL server, named by a\n"
     "libpq connection string or URI in RIZAVAZI_RECORD_SERVER or RecordServer=\n"
     "in the [BOOTLOADER] section of the settings file. Its password goes into\n"
     "~/.pgpass (or PGPASSFILE, or the service file), never into the setting: a\n"
     "setting that holds one is refused. TLS as libpq sets it (sslmode=verify-full).\n"
     "Each PC's own record stays the truth and the queue: after every job its\n"
     "waiting rows go to the server, in at most 2 s; when the server cannot be\n"
     "reached they wait (\"record server unreachable: N rows waiting\").\n"
     "\n"
     "  sync    sends every waiting row and says how many went and how many wait\n"
     "  status  the server, the last successful send and the rows waiting\n"
     "\n"
     "Exit status: 0 no row waits (status: shown); 1 the server cannot be reached\n"
     "or refused the rows (they wait), or the record is off; 64 usage error.\n",
     RunRecord},
    {"connect", "wait for a unit's bootloader on a port and report the link",
     "usage: rizavazi-cli connect --port P [--timeout S] [--log]\n"
     "\n"
     "P is a COM number (7 or COM7) or a device path (used as it is). Opens the\n"
     "port at 57600 baud, asks for the unit to be powered on, and waits until its\n"
     "bootloader announces itself or answers at 57600 or 115200; then prints how\n"
     "the link was made and its baud rate, resets the bootloader and closes.\n"
     "--timeout  seconds to wait (default 30)\n"
     "--speed    the line rate after a head read (see info --help); connect reads\n"
     "           no head, so the link stays at the rate it was found at\n"
     "--log      write the communication log \"log.log\" in the current directory\n"
     "           (also on with RIZAVAZI_LOG=1)\n"
     "\n"
     "Exit status: 0 connected; 2 the port cannot be opened or no bootloader answered\n"
     "within the timeout; 64 wrong arguments.\n",
     RunConnect},
};
// The count comes from the array itself, so an entry added to kVerbs is counted without touching
// this line, and every loop over the table stops at it. With the current table it is 22: help and
// the twenty-one verbs declared above.
const int kVerbCount = sizeof(kVerbs) / sizeof(kVerbs[0]);

namespace {

// Writes the general usage to `out`. RunMain passes stderr when no verb was given, and the run
// then ends with Usage. It passes stdout for --help, -h, "help" alone or "help --help", and those
// runs end with Done. A script that pipes stdout therefore gets the usage only when it asked for
// it.
void PrintUsage(FILE* out) {
  // RunMain itself acts only on --help and "--" when it scans a verb's arguments for help; the
  // number syntax is left to each verb's own parsing.
  std::fprintf(out,
               "usage: rizavazi-cli VERB [options] [arguments]\n"
               "Numbers take decimal or 0x-prefixed hexadecimal values. Every verb and\n"
               "sub-verb takes --help; after \"--\" an argument that starts with '-' is a name.\n\nverbs:\n");
  // One line per table entry, in table order. %-12s pads the name to twelve columns so the
  // summaries line up, and the space after it still separates a name of exactly twelve characters;
  // the longest name now, check-name, has ten.
  for (int i = 0; i < kVerbCount; ++i) std::fprintf(out, "  %-12s %s\n", kVerbs[i].name, kVerbs[i].summary);
  // The note on updaters sits between the verb list and the exit table. An updater made with the
  // 'updater' verb is a copy of this command-line program, so it answers with this same usage.
  std::fprintf(out,
               "\nA special updater built with 'updater' is a copy of this program: a command-line\n"
               "updater. One built from the window (rizavazi) is a window updater.\n");
  // kExitCodeHelp goes through %s rather than serving as the format, so any '%' in the exit table
  // is printed as it stands. It closes the usage as its last block.
  std::fprintf(out, "\n'rizavazi-cli help VERB' explains one verb; --version prints the program's version.\n\n%s",
               kExitCodeHelp);
}

// A special updater offers what its window offers: the upload of its own
// firmware and the unit's head; the texts about the program stay.
bool UpdaterOffers(const char* verb) {
  // "startup" is let through besides the three verbs that RunMain's refusal names, so an updater
  // can still show the start mode it decided. Help, --help and --version never reach this check
  // because RunMain answers them first.
  for (const char* offered : {"upload", "info", "connect", "startup"})
    if (std::strcmp(verb, offered) == 0) return true;
  // Each other verb is refused in updater mode, including those that need no unit, such as
  // convert, updater or history.
  return false;
}

// Only the exact words --help and -h count. --help=x, -help or a bundled -hv are ordinary
// arguments and go to the verb.
bool AsksForHelp(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

// A linear, case-sensitive exact match over the table, so "Upload" finds nothing. The pointer is
// into the static table and stays valid for the whole run; null means there is no such verb.
const TVerb* FindVerb(const char* name) {
  for (int i = 0; i < kVerbCount; ++i)
    if (std::strcmp(kVerbs[i].name, name) == 0) return &kVerbs[i];
  return nullptr;
}

// "unknown verb" and, when the name looks mistyped, the verb that was meant.
void SayUnknownVerb(const char* name, const char* after) {
  // `after` is printed right behind the quoted name. It is empty for 'help NAME' and " (see
  // --help)" when the name stood as the verb itself.
  std::fprintf(stderr, "rizavazi-cli: unknown verb '%s'%s\n", name, after);
  // The views point at the table's string literals, which outlive this vector.
  std::vector<std::string_view> names;
  for (int i = 0; i < kVerbCount; ++i) names.push_back(kVerbs[i].name);
  // An empty answer from NearestName means nothing was close enough, and then only the
  // unknown-verb line is printed. The suggestion goes to stderr like the error, so stdout stays
  // empty.
  if (const std::string meant = NearestName(name, names); !meant.empty())
    std::fprintf(stderr, "rizavazi-cli: did you mean '%s'?\n", meant.c_str());
}

// Looks argv[1] up again after the verb has run, for main's check of stdout. It is false with no
// verb at all, or with a first argument that is not in the table such as --help, --version or a
// mistyped verb, so a failed write of their output still counts as a failure.
bool ReportsOnly(int argc, char** argv) {
  // The argc >= 2 test guards argv[1]: with no arguments argv[1] is the terminating null pointer,
  // and FindVerb must not be handed it.
  const TVerb* verb = argc >= 2 ? FindVerb(argv[1]) : nullptr;
  return verb != nullptr && verb->reportsOnly;
}

// The order of the checks matters. The start-up decision runs before any argument is looked at, so
// a program file that cannot read itself, or is corrupted, fails even for --help and --version.
// General usage, --version and 'help' come next and so stay open in updater mode. Only then is the
// verb looked up, the updater's gate applied and a --help among the verb's arguments honoured,
// before the verb itself runs.
TExitCode RunMain(int argc, char** argv) {
  CCoreContext core;
  // An engaged result is the Failed code, returned after the message was printed. nullopt means
  // the program may go on, and the decision stays in core for the updater gate below.
  if (const auto fatal = RunStartupDecision(core)) return *fatal;
  // No argument at all is a usage error, with the usage on stderr. --help or -h as the first
  // argument is a request, answered on stdout with Done.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    // The same argc test picks both the stream and the code, so the two always agree.
    return argc < 2 ? TExitCode::Usage : TExitCode::Done;
  }
  // --version counts only as the first argument; whatever follows it is ignored.
  if (std::strcmp(argv[1], "--version") == 0) {
    // RIZAVAZI_VERSION comes from rizavazi_version.h and is fixed at build time.
    std::printf("rizavazi-cli %s\n", RIZAVAZI_VERSION);
    return TExitCode::Done;
  }
  // 'help' alone, 'help --help' or 'help -h' prints the general usage on stdout with Done. 'help
  // VERB' prints that verb's text even in an updater that would refuse to run it, because the
  // updater gate comes later. Arguments after VERB are ignored.
  if (std::strcmp(argv[1], "help") == 0) {
    if (argc < 3 || AsksForHelp(argv[2])) {
      PrintUsage(stdout);
      return TExitCode::Done;
    }
    // The name looked up is the one after 'help'. Entries without a run function are searched too,
    // so 'help help' prints the help entry's own usage line.
    const TVerb* verb = FindVerb(argv[2]);
    // 'help' with an unknown name ends with Usage. A suggestion follows only when NearestName
    // finds one.
    if (!verb) {
      SayUnknownVerb(argv[2], "");
      return TExitCode::Usage;
    }
    // The help text is written as it stands, with fputs and no format, and it ends with its own
    // line break.
    std::fputs(verb->help, stdout);
    return TExitCode::Done;
  }
  // The help entry would be found here, but "help" never reaches this line because it was answered
  // above.
  const TVerb* verb = FindVerb(argv[1]);
  // The null run check keeps any entry without an entry point from being called; such a name is
  // reported like an unknown one.
  if (!verb || !verb->run) {
    SayUnknownVerb(argv[1], " (see --help)");
    return TExitCode::Usage;
  }
  // core.start.mode was set by RunStartupDecision above. In updater mode only the verbs
  // UpdaterOffers lets through run, and every other verb ends as a usage error before any of its
  // arguments is read.
  if (core.start.mode == START_UPDATER && !UpdaterOffers(verb->name)) {
    // The message names upload, info and connect; startup passes the gate too (see UpdaterOffers).
    std::fprintf(stderr,
                 "rizavazi-cli: '%s' is not offered by a special updater: it only uploads its own firmware and "
                 "shows the unit's head (upload, info, connect)\n",
                 verb->name);
    return TExitCode::Usage;
  }
  // Wherever it stands (after a sub-verb too: archive list --help), before a "--".
  for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // The first --help or -h wins and nothing of the verb runs, even when its other arguments are
    // wrong or missing.
    if (AsksForHelp(argv[i])) {
      std::fputs(verb->help, stdout);
      return TExitCode::Done;
    }
  }
  // The verb sees only its own arguments: argc - 2 counts them and argv + 2 points at the first.
  // argv[argc] is still the null pointer main received, so the shortened array is terminated the
  // same way.
  return verb->run(core, argc - 2, argv + 2);
}

// Every verb ends with a status of the table, a stopped one too: a closed
// output makes writes fail (and the run ends with 1) instead of killing the
// program, and Ctrl-C, a hang-up or SIGTERM end a verb that does not stop
// on its own with 1. Verbs that stop cleanly (the unit's jobs, history)
// install their own handlers.
void OnStopSignal(int /*signal*/) { _exit(ExitStatus(TExitCode::Failed)); }

// Installed first thing in main, before the start-up decision, so the exit table holds from the
// very start of every run.
void FollowTheExitTable() {
  // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of killing the
  // process. The failure sets stdout's error flag, which main checks at the end.
  signal(SIGPIPE, SIG_IGN);
  // Value-initialised, so sa_flags is 0. There is no SA_RESTART, so a blocking call the signal
  // interrupts would return EINTR, and no SA_RESETHAND, so the handler stays installed for a
  // second signal.
  struct sigaction action {};
  // A plain sa_handler without siginfo, because the handler only needs to end the process.
  action.sa_handler = OnStopSignal;
  // No extra signal is blocked while the handler runs; it only calls _exit.
  sigemptyset(&action.sa_mask);
  // Each of the three ends the process at once through _exit with Failed's status. _exit may be
  // called in a signal handler, but it skips atexit handlers and stdio flushing, so output still
  // in stdout's buffer is lost. SIGQUIT and the other signals keep their default action.
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  FollowTheExitTable();
  // RunMain returns the code of whichever branch answered. stdout is checked only afterwards,
  // because everything printed may still sit in its buffer.
  TExitCode code = RunMain(argc, argv);
  // What a verb printed is its result: when it could not be written (a full
  // disk, a reader that went away) the run did not succeed.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && code == TExitCode::Done) {
    std::fprintf(stderr, "rizavazi-cli: the output could not be written\n");
    // For a verb whose entry has reportsOnly set, the message is still printed but the Done stays,
    // as the upload help promises for an output closed after the job has ended. For every other
    // verb, the printed result was its work, so the run becomes Failed.
    if (!ReportsOnly(argc, argv)) code = TExitCode::Failed;
  }
  // ExitStatus turns the code into the process status. These are the numbers the help texts list:
  // 0 done, 1 failed, 2 no connection, 3 refused, 64 usage error.
  return ExitStatus(code);
}
