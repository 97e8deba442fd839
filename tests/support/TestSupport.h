#pragma once
// Small helpers shared by the test suites.
#include <string>

namespace vell::test {

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string FixturePath(const std::string& fixturesDir, const std::string& name);
// Runs a shell command: its standard output, and the exit status in status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// True when a program of that name is on the PATH.
bool HaveTool(const char* name);

} // namespace vell::test
