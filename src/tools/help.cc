/*
 * Holds the help texts as constants built into the program and finds one by command name. A
 * request for the overview returns its text directly, while a request for one command walks a
 * small table that pairs names with texts and gives null when no name matches. The caller decides
 * what null means: the help command reports an unknown command, while --help falls back to the
 * overview. Nothing here changes at run time, so the returned pointers stay valid for the whole
 * process and are not to be freed.
 */
#include "tools/help.h"

#include <cstring>

namespace hivekit::tools {
namespace {

// In a raw string the backslashes of HKCU\Software\Example stand as typed, and the text runs up to
// the first closing parenthesis followed by a quote, so that pair cannot occur inside. The line
// break before the end matters, since fputs adds none. The exit statuses repeat kExitSuccess,
// kExitFailure and kExitUsage.
constexpr const char* kOverview = R"(Usage:
  hivekit import FILE...     import .reg files into the registry store
  hivekit export [KEY]       write the store, or KEY and the keys below it, as
                             a .reg file (-o FILE: to FILE; --encoding)
  hivekit backup FILE        write a consistent copy of the store to FILE
  hivekit restore FILE       replace every key and value of the store with FILE's
  hivekit check              check every page and row of the store
  hivekit where              print the path of the store file
  hivekit help [COMMAND]     show this help, or COMMAND's
  hivekit --version          print the version

COMMAND --help (or -h) shows that command's help. A FILE of - is standard
input for import and restore, standard output for export and backup. An
argument of -- ends the options: what follows it is taken as a command, a FILE
or a KEY even when it begins with a dash.

KEY is a key with its root: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or
HKEY_CLASSES_ROOT, or HKCU, HKLM, HKCR; for example HKCU\Software\Example.

The store is the file HIVEKIT_STORE names, or else
$XDG_DATA_HOME/hivekit/registry.db (~/.local/share/hivekit/registry.db; on
macOS ~/Library/Application Support/hivekit/registry.db).

Exit status: 0 success (for check: the store is sound, or none has been made
yet), 1 failure (an unreadable or faulty file, a missing key, a store that is
damaged or fails), 2 a usage error.
)";

// "Not at all" holds for each file, not for the whole run: when the second of three files fails
// while being applied, the first stays imported and the third is not tried.
constexpr const char* kImport = R"(Usage: hivekit import FILE...

Imports .reg files into the registry store; a FILE of - is standard input.

import reads the .reg files regedit writes: "Windows Registry Editor Version
5.00" in UTF-16LE or UTF-8, with or without BOM, and "REGEDIT4", whose text is
read as UTF-8. Every file is checked before anything is imported; then each
file is imported whole, in one transaction, or not at all. A fault names the
file, the line and the text at fault. Like regedit run as administrator, import
writes HKEY_LOCAL_MACHINE too.

A store file that hivekit backup made is put back with hivekit restore.
)";

// The encoding rules restate runExport, which picks UTF-8 by default only when the output is "-"
// and a terminal. UTF-8 output carries no BOM.
constexpr const char* kExport = R"(Usage: hivekit export [-o FILE] [--encoding utf-16le|utf-8] [KEY]

Writes the store, or KEY and every key below it, as a .reg file to standard
output, or to FILE with -o (--output); a FILE of - is standard output. FILE
is never the store file or a file beside it: that is refused.

The file is "Windows Registry Editor Version 5.00" with CRLF line ends. Its
encoding: to a terminal, UTF-8, to be read there; to a file or a pipe,
UTF-16LE with BOM, as regedit writes. --encoding utf-8 or --encoding utf-16le
chooses instead. import reads either. Importing it into an empty store gives
back the same keys and values, every type and byte alike.

An export of HKEY_CLASSES_ROOT, or of a key beneath it, writes what the
registry functions see there: the user's classes (HKCU\Software\Classes) over
the machine's (HKLM\SOFTWARE\Classes), key by key, under HKEY_CLASSES_ROOT;
importing that into an empty store gives the same view back.

export leaves out a key or value that no .reg file can hold (a key name with a
line break, a value name with a NUL), names each on standard error, writes the
rest and exits with status 1. In UTF-8 a name with an unpaired surrogate,
which UTF-8 cannot carry, is written with U+FFFD in its place, named on
standard error, and the status is 1; UTF-16LE keeps it.
)";

// The terminal refusal is a usage error, status 2, whereas a backup that fails gives 1.
constexpr const char* kBackup = R"(Usage: hivekit backup FILE

Writes a consistent copy of the store to FILE while other processes go on using
it; a FILE of - is standard output, which must not be a terminal. FILE is a
store file of its own, mode 0600, which hivekit restore or HIVEKIT_STORE can
use.
)";

constexpr const char* kRestore = R"(Usage: hivekit restore FILE

Replaces every key and value of the store with those of FILE, a store file
that hivekit backup made; a FILE of - is standard input. FILE is only read,
whoever owns it: it is copied beside the store, the copy checked whole, and the
store's contents replaced in one transaction: processes that use the store see
the restored values at their next call. A fault leaves the store as it was. A
.reg file is imported with hivekit import instead.
)";

// A store that has not been made yet also exits with 0, as the overview says. "One fault a line"
// relies on runCheck splitting findings that contain line breaks.
constexpr const char* kCheck = R"(Usage: hivekit check

Reads the whole store file and reports whether it is sound, with its number of
keys and values, or what is wrong with it, one fault a line; exits with status
1 when it is not sound. It changes nothing. Opening the store, as every call
and command does, checks only what costs the same at any size: the file's
header, that it is a hivekit store, its schema, and the first pages of each
table and index. Damage further in is found when SQLite meets it; the store is
then checked whole and refused until the file changes.
)";

// The default paths are also spelled out in kOverview, so a change to them belongs in both texts.
constexpr const char* kWhere = R"(Usage: hivekit where

Prints the path of the store file: the file HIVEKIT_STORE names, or else
$XDG_DATA_HOME/hivekit/registry.db (~/.local/share/hivekit/registry.db; on
macOS ~/Library/Application Support/hivekit/registry.db).
)";

constexpr const char* kHelp = R"(Usage: hivekit help [COMMAND]

Shows the overview of every command, or COMMAND's help.
)";

struct CommandHelp {
  const char* command;
  const char* text;
};

// Apart from "help", which run handles itself, the names match the command table in hivekit.cc. A
// command listed only there would still run, but "help NAME" would call it unknown and "NAME
// --help" would show the overview.
constexpr CommandHelp kCommands[] = {
    {"import", kImport}, {"export", kExport}, {"backup", kBackup}, {"restore", kRestore},
    {"check", kCheck},   {"where", kWhere},   {"help", kHelp},
};

}  // namespace

const char* overviewHelp() { return kOverview; }

const char* commandHelp(const std::string& command) {
  for (const CommandHelp& help : kCommands) {
    // std::string compares the characters, not the pointers, and the match is exact: "Import" or
    // an empty name finds nothing.
    if (command == help.command) return help.text;
  }
  return nullptr;
}

}  // namespace hivekit::tools
