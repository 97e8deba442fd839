// Answers, for each environment read from standard input, whether Qt takes the system locale for
// Japanese: one line per environment, its variables NAME=VALUE separated by tabs (all locale variables
// cleared first); one line "1" or "0" back for each. Each answer comes from a fresh child process, since
// Qt reads the system locale once per process.
#include <QLocale>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "LC_NUMERIC", "LC_TIME",
                                     "LC_CTYPE", "LC_MONETARY", "LC_COLLATE", "LC_MEASUREMENT"})
                ::unsetenv(name);
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) {
                const size_t equals = field.find('=');
                if (equals != std::string::npos)
                    ::setenv(field.substr(0, equals).c_str(), field.substr(equals + 1).c_str(), 1);
            }
            std::printf("%d\n", QLocale::system().language() == QLocale::Japanese ? 1 : 0);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status)) std::printf("?\n");
    }
    return 0;
}
