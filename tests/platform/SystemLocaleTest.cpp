// Whether the user's locale is Japanese, against Qt's system locale for the same environment.
#include "platform/SystemLocale.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

using namespace vell;

namespace {

// Each variable that a case below may set has to be listed here; otherwise Clear would let it leak
// into the next case, and it would not be put back at the end.
const char* const LocaleVariables[] = {"LC_ALL",      "LC_MESSAGES", "LANG",       "LANGUAGE", "LC_NUMERIC",
                                       "LC_TIME",     "LC_CTYPE",    "LC_MONETARY", "LC_COLLATE",
                                       "LC_MEASUREMENT"};

// An environment: NAME=VALUE entries, every other locale variable unset.
using TEnvironment = std::vector<std::string>;

// Qt's answers, one per environment, from the helper.
std::vector<bool> QtAnswers(const std::vector<TEnvironment>& environments) {
    // One line per environment with tabs between entries: LC_ALL=C and LANGUAGE=ja become
    // "LC_ALL=C\tLANGUAGE=ja". An environment without entries is an empty line, which still needs
    // its answer.
    std::string input;
    for (const TEnvironment& environment : environments) {
        for (size_t i = 0; i < environment.size(); ++i)
            input += (i ? "\t" : "") + environment[i];
        input += '\n';
    }
    QProcess helper;
    helper.start(QStringLiteral(VELL_LOCALE_HELPER), {});
    helper.write(input.data(), qint64(input.size()));
    // Tells the helper that its input has ended.
    helper.closeWriteChannel();
    // Waits two minutes at most. The result is not looked at: a helper that fails or stops early
    // gives too few answers, and the caller's size check reports that.
    helper.waitForFinished(120000);
    std::vector<bool> answers;
    // Splitting leaves an empty piece after the last newline, which is no answer.
    for (const QByteArray& line : helper.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) answers.push_back(line == "1");
    return answers;
}

class TSavedLocaleEnvironment {
public:
    TSavedLocaleEnvironment() {
        // The values are copied into strings, because the pointers from getenv may not outlive the
        // changes that follow.
        for (const char* name : LocaleVariables)
            if (const char* value = std::getenv(name)) FSaved.emplace_back(name, value);
    }
    ~TSavedLocaleEnvironment() {
        // Cleared first, so that a variable that a test set but that was absent before does not
        // remain.
        Clear();
        for (const auto& [name, value] : FSaved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Static, so that it can empty the environment between cases without saving or restoring
    // anything.
    static void Clear() {
        for (const char* name : LocaleVariables)
            ::unsetenv(name);
    }

private:
    // Holds only variables that were set; one missing here was unset and stays so after the
    // restore.
    std::vector<std::pair<std::string, std::string>> FSaved;
};

// Leaves the environment as the case set it; the caller holds the object that restores it.
bool OurAnswer(const TEnvironment& environment) {
    TSavedLocaleEnvironment::Clear();
    for (const std::string& entry : environment) {
        // Split at the first equals sign, so the value may contain others.
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    return SystemLocaleIsJapanese();
}

void ExpectQtsAnswers(const std::vector<TEnvironment>& environments) {
    const std::vector<bool> qt = QtAnswers(environments);
    // Must stop here on a mismatch, as the loop reads qt by the same index.
    ASSERT_EQ(qt.size(), environments.size());
    // Lives to the end of the function and undoes what each OurAnswer call sets.
    TSavedLocaleEnvironment saved;
    for (size_t i = 0; i < environments.size(); ++i)
        EXPECT_EQ(OurAnswer(environments[i]), qt[i]) << testing::PrintToString(environments[i]);
}

} // namespace

TEST(SystemLocale, EnvironmentsAsQtReadsThem) {
    // Single entries try spellings of a locale name. Pairs that disagree, such as
    // LC_ALL=en_US.UTF-8 with LANG=ja_JP.UTF-8, show which variable wins. The lists in LANGUAGE
    // try order, empty items and unknown names.
    const std::vector<TEnvironment> environments = {
        {},
        {"LANG=ja_JP.UTF-8"},
        {"LANG=ja_JP.eucJP"},
        {"LANG=ja_JP@cjknarrow"},
        {"LANG=ja"},
        {"LANG=JA_jp"},
        {"LANG=jpn_JP"},
        {"LANG=ja-JP"},
        {"LANG=ja_Jpan_JP"},
        {"LANG=ja_JP_extra!"},
        {"LANG=ja."},
        {"LANG=japanese"},
        {"LANG=jax"},
        {"LANG=ja1"},
        {"LANG= ja"},
        {"LANG=ja "},
        {"LANG=_JP"},
        {"LANG=en_JP.UTF-8"},
        {"LANG=en_US.UTF-8"},
        {"LANG=C"},
        {"LANG=POSIX"},
        {"LANG=C.UTF-8"},
        {"LANG="},
        {"LC_ALL=ja_JP.UTF-8"},
        {"LC_ALL=ja_JP.UTF-8", "LANG=en_US.UTF-8"},
        {"LC_ALL=en_US.UTF-8", "LANG=ja_JP.UTF-8"},
        {"LC_ALL=", "LANG=ja_JP.UTF-8"},
        {"LC_ALL=C", "LANG=ja_JP.UTF-8"},
        {"LC_ALL=C", "LANGUAGE=ja"},
        {"LC_ALL=C.UTF-8", "LANGUAGE=ja"},
        {"LC_MESSAGES=ja_JP.UTF-8"},
        {"LC_MESSAGES=ja_JP.UTF-8", "LANG=en_US.UTF-8"},
        {"LC_MESSAGES=en_US.UTF-8", "LANG=ja_JP.UTF-8"},
        {"LC_MESSAGES=POSIX", "LANG=ja_JP.UTF-8"},
        {"LC_MESSAGES=ja_JP.UTF-8", "LC_ALL=en_US.UTF-8"},
        {"LC_NUMERIC=ja_JP.UTF-8"},
        {"LC_TIME=ja_JP.UTF-8", "LC_CTYPE=ja_JP.UTF-8", "LC_MONETARY=ja_JP.UTF-8"},
        {"LC_NUMERIC=ja_JP.UTF-8", "LANG=en_US.UTF-8"},
        {"LC_NUMERIC=en_US.UTF-8", "LANG=ja_JP.UTF-8"},
        {"LANGUAGE=ja"},
        {"LANGUAGE=ja", "LANG=C"},
        {"LANGUAGE=ja", "LANG=POSIX"},
        {"LANGUAGE=ja", "LANG=C.UTF-8"},
        {"LANGUAGE=ja", "LANG=en_US.UTF-8"},
        {"LANGUAGE=ja:en", "LANG=en_US.UTF-8"},
        {"LANGUAGE=en:ja", "LANG=en_US.UTF-8"},
        {"LANGUAGE=:ja", "LANG=en_US.UTF-8"},
        {"LANGUAGE=ja:", "LANG=en_US.UTF-8"},
        {"LANGUAGE=:", "LANG=ja_JP.UTF-8"},
        {"LANGUAGE=en", "LANG=ja_JP.UTF-8"},
        {"LANGUAGE=en_JP", "LANG=ja"},
        {"LANGUAGE=ja_US", "LANG=ja_JP"},
        {"LANGUAGE=C", "LANG=ja_JP.UTF-8"},
        {"LANGUAGE=und", "LANG=ja_JP.UTF-8"},
        {"LANGUAGE=xx:ja", "LANG=en_US.UTF-8"},
        {"LANGUAGE= ja", "LANG=en_US.UTF-8"},
        {"LANGUAGE=ja_JP.UTF-8@x", "LANG=en_US.UTF-8"},
        {"LANGUAGE=ja", "LANG=foo"},
        {"LANGUAGE=ja", "LC_MESSAGES=en_US.UTF-8"},
        {"LANGUAGE=en", "LC_ALL=ja_JP.UTF-8"},
    };
    ExpectQtsAnswers(environments);
}

TEST(SystemLocale, RandomEnvironmentsAsQtReadsThem) {
    // No piece holds a tab or a newline, which would break the line format sent to the helper.
    const char* const pieces[] = {"ja", "JA", "jpn", "en", "de", "C", "POSIX", "_", "-", ".", "@",
                                  ":", "JP", "US", "UTF-8", "eucJP", "x", "1", " ", ""};
    const char* const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "LC_NUMERIC"};
    // The fixed seed gives the same environments on each run, so a failure can be repeated.
    std::mt19937 random(59);
    std::vector<TEnvironment> environments;
    for (int i = 0; i < 300; ++i) {
        TEnvironment environment;
        for (const char* variable : variables) {
            // Leaves out each variable about half of the time, so unset ones are tried as well.
            if (random() % 2) continue;
            std::string value;
            // Joins zero to three pieces: "ja", "_" and "JP" make ja_JP, and many others make
            // malformed names.
            for (int n = int(random() % 4); n > 0; --n)
                value += pieces[random() % std::size(pieces)];
            environment.push_back(std::string(variable) + "=" + value);
        }
        environments.push_back(environment);
    }
    ExpectQtsAnswers(environments);
}

namespace {

// What the C library does that hangs on the locale, in one line: character set, numbers, money, dates,
// messages, collation, wide characters and case.
std::string LocaleBehaviour() {
    // Copied at once, because later locale calls may overwrite the C library's buffer.
    std::string out = nl_langinfo(CODESET);
    const std::lconv* conv = std::localeconv();
    out += std::string("|") + conv->decimal_point + "|" + conv->thousands_sep + "|" + conv->currency_symbol;
    // strftime takes the fields as given: month 11 counts from 0 and is December, and weekday 3
    // must be set by hand to print as Wednesday. Hour 13 tells 12-hour from 24-hour forms.
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 13;
    when.tm_wday = 3;
    char text[256];
    std::strftime(text, sizeof text, "%c|%x|%X|%b|%A|%p", &when);
    out += std::string("|") + text;
    // The apostrophe asks for the locale's digit grouping, so 1234567 shows the separator if there
    // is one.
    std::snprintf(text, sizeof text, "|%.2f|%'d", 1234.5, 1234567);
    out += text;
    out += std::string("|") + std::strerror(ENOENT) + "|" + nl_langinfo(YESEXPR);
    // By bytes "a" sorts after "B", giving 0; a dictionary order gives 1. The second pair does the
    // same for é and f.
    out += "|" + std::to_string(std::strcoll("a", "B") < 0) + std::to_string(std::strcoll("\xc3\xa9", "f") < 0);
    wchar_t wide[8];
    // The five bytes of "été" make 3 characters in UTF-8; a character set that cannot decode them
    // gives the error value instead.
    out += "|" + std::to_string(std::mbstowcs(wide, "\xc3\xa9t\xc3\xa9", 8));
    // é is 233; where the locale knows its capital the result is 201.
    out += "|" + std::to_string(std::towupper(wint_t(0xE9)));
    return out;
}

} // namespace

// Setting the locale from the environment behaves as setlocale(LC_ALL, "") does, also where it loads the
// character type alone.
TEST(SystemLocale, LocaleFromTheEnvironmentBehavesAsTheWholeLocale) {
    // Copied into a string, since the setlocale calls below may change what the returned pointer
    // shows.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    TSavedLocaleEnvironment saved;
    const std::vector<TEnvironment> environments = {
        {},
        {"LANG=C.UTF-8"},
        {"LANG=C"},
        {"LANG=POSIX", "LC_CTYPE=C.UTF-8"},
        {"LC_ALL=C.UTF-8"},
        {"LC_ALL=C.utf8", "LANG=ja_JP.UTF-8"},
        {"LANG=C.UTF-8", "LC_TIME=POSIX"},
        {"LANG=C.UTF-8", "LANGUAGE=ja"},
        {"LANG=C.UTF-8", "LC_NUMERIC=de_DE.UTF-8"},
        {"LANG=ja_JP.UTF-8"},
        {"LANG=en_US.UTF-8", "LC_CTYPE=C.UTF-8"},
    };
    for (const TEnvironment& environment : environments) {
        TSavedLocaleEnvironment::Clear();
        for (const std::string& entry : environment) {
            const size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        // Both ways start from the C locale, so neither inherits categories from the other or from
        // the previous case.
        std::setlocale(LC_ALL, "C");
        SetLocaleFromEnvironment();
        const std::string ours = LocaleBehaviour();
        // If a named locale is not installed, setlocale with the environment fails and changes
        // nothing. Without this reset the second measurement would then repeat our own result and
        // agree by itself.
        std::setlocale(LC_ALL, "C");
        std::setlocale(LC_ALL, "");
        EXPECT_EQ(ours, LocaleBehaviour()) << testing::PrintToString(environment);
    }
    // The saved environment is restored just after this, when the guard goes out of scope.
    std::setlocale(LC_ALL, before.c_str());
}
