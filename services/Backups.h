#pragma once
// Numbered backup copies of a file that is about to be overwritten: Name.bk01.Ext is the newest,
// Name.bkNN.Ext (NN the number of generations) the oldest. The copies of the files of one folder live in
// a subfolder of the backup folder named after that folder and a hash of its whole path, so that files
// of one name in different folders keep their own generations.
#include "platform/LeftTemporaries.h"
#include "platform/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

// Generations beyond this are not kept: the setting comes from outside, and each generation costs a
// look-up on every save.
constexpr int32_t MaxBackupGenerations = 999;

// Copies count bytes from source's position to dest; count 0 copies the whole source from its start.
// Returns the bytes copied. Works in pieces of at most 10 MB, smaller when memory is short.
int64_t CopyStreamChunked(TStream& dest, TStream& source, int64_t count);

// The path of generation of fileName's backup in backupFolder: "/home/u/art/walk.vel", 1 gives
// backupFolder/art-1a2b3c4d/walk.bk01.vel (the hash of "/home/u/art", the folder with its links resolved).
std::string BackupFileName(const std::string& fileName, const std::string& backupFolder, int32_t generation);

// Keeps generations numbered copies of fileName in backupFolder (created when missing) before the caller
// overwrites fileName: the oldest goes, the others move up by one, fileName becomes generation 1. The copy
// is written whole before any generation moves up, so a copy that fails loses none. What a run killed among
// its moves left is mended first: a whole new generation 1 left under its temporary name is named
// (SettleLeftTemporaries), and a gap in the numbers is closed by moving the generations above it down,
// so the numbers keep telling the age and no generation goes early. Content that generation 1 holds
// already (the save after one killed before it wrote the file, or a save of an unchanged picture; PNG
// files compared without the time stamp each save writes into them) is not backed up again. Nothing happens
// for generations <= 0 or a missing file. A failure shows a warning box of section Backup and returns false;
// the caller writes its file in any case.
bool MakeBackup(const std::string& fileName, const std::string& backupFolder, int32_t generations);

// Settles what killed writers left in folder (FindLeftTemporaries, SettleLeftTemporary in
// platform/Stream.h): a piece goes without a word; a whole file that is kept or takes its target's name
// gets a line on standard error, and so does one that could not be removed or named, the first time in
// this run only. The lines said.
std::vector<std::string> SettleLeftTemporaries(const std::string& folder);

} // namespace vell
