#pragma once
// The user data folder, the per-instance work folder that holds undo files, and their clean-up.
//
// Each running editor locks its own work folder for its whole life (a lock file inside it), so the
// clean-up of stale undo files can tell a folder of a running editor from one left by an editor that
// ended: a folder whose lock is held is never touched, whatever the age of its files.
#include <cstdint>
#include <string>

namespace vell {

// $XDG_DATA_HOME/Orvandel/Vellumar/ with a trailing slash (the program folder when the data
// location cannot be determined). Empty before InitUserFolders.
extern std::string UserDataFolder;
// UserDataFolder + "work_%X/" of this process's id, with a trailing slash. Empty in the browser and
// before InitUserFolders(true).
extern std::string WorkFolder;

// Special folders by their platform numbers.
enum TSpecialFolder : int32_t {
    CSIDL_PERSONAL = 0x0005,
    CSIDL_APPDATA = 0x001A,
    CSIDL_LOCAL_APPDATA = 0x001C,
};

// The folder of that identifier without a trailing slash. Raises EOSError when it cannot be determined.
std::string GetSpecialFolderPath(int32_t csidl);

// The folder of the files the programs ship with ("lang", "help", "data"), with a trailing slash: the
// program's own folder when "lang" is there (a build tree), else the installed layout's share folder
// reached from the program's folder (<prefix>/bin -> <prefix>/share/vellumar), else the program's folder.
std::string ProgramShareFolder();

// The default data files the program ships: the folder "data" of ProgramShareFolder, with a trailing
// slash.
std::string DefaultProgramDataFolder();

// Name of the lock file inside every work folder.
constexpr const char* WorkFolderLockName = "work.lock";

// Sets UserDataFolder, creates it and seeds it from programDataFolder (and from the previous
// edition's folder $XDG_DATA_HOME/Orvandel/VellumarFree/); with fullSetup also creates and locks
// WorkFolder. Seeding never overwrites a file the user has.
void InitUserFolders(bool fullSetup, const std::string& programDataFolder = DefaultProgramDataFolder());

// Copies fileName from the program's data folder, then from the previous edition's folder, into the
// data folder, each only when the data folder has no file of that name yet (names compared without
// regard to ASCII case). Failures are ignored.
void SeedUserFile(const std::string& fileName);

// True when a running instance holds the lock of the work folder folder.
bool WorkFolderInUse(const std::string& folder);

// At exit: removes this instance's work folder when it holds no file but its lock and releases the
// lock; clears WorkFolder. With clearStale (the holder of the instance mutex) also deletes ".und"
// files at least one day old in every "work_" folder of the data folder whose lock is free, and
// removes such a folder when it is left empty.
void CleanupWorkFolders(bool clearStale);
// The run ends without closing its documents (the display lost): this instance's work folder goes with
// everything in it, their undo files included, and the lock is released; clears WorkFolder.
void RemoveWorkFolder();
// The stale part of the clean-up alone: in every "work_" folder of the data folder whose lock is free
// (its process no longer runs, or a process killed while it made the lock left it naming no holder),
// deletes ".und" files at least one day old and removes the folder when nothing but its lock is left.
// Folders of running instances, this one's included, are not touched.
// Command scripts run it too, since a script killed outright leaves its folder.
void ClearStaleWorkFolders();

} // namespace vell
