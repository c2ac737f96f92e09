// The string-table compiler that runs in the build: it accepts the program's tables, and it
// refuses (and leaves no output behind) tables that break the rules between languages.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "common/TestFiles.h"

namespace strings_check_test {
namespace {

namespace fs = std::filesystem;

// KIV_SOURCE_DIR comes from the build; the script is taken from the same source tree whose
// resources/strings tables the first test compiles.
const fs::path kCompiler = fs::path(KIV_SOURCE_DIR) / "tools" / "strings_compile.py";

// status stays -1 when popen fails or the child ends without a normal exit; output holds stdout
// and stderr together.
struct RunResult {
    int status = -1;
    std::string output;
};

RunResult RunCompiler(const fs::path& output, const std::vector<fs::path>& tables) {
    // Each path is wrapped in single quotes, so a temporary directory with blanks in its name
    // still passes as one argument.
    std::string command = "python3 '" + kCompiler.string() + "' --output '" + output.string() + "'";
    for (const fs::path& t : tables) command += " '" + t.string() + "'";
    command += " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int raw = pclose(pipe);
    // A child killed by a signal also gives -1, which matches neither the 0 nor the 1 the tests
    // expect.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

using testutil::TempDir;

// A small set of thirteen tables that keeps every rule: each text of the English table,
// translated by a marker in front, with the gaps the languages really have.
struct FixtureLanguage {
    const char* file;
    // Written after '@langid '; Arabic and Spanish take the neutral ids 0x0001 and 0x000A.
    const char* langid;
    // Only pt-BR is false: it must lack id 117, the rule the Map options refusal case checks.
    bool hasMapOptions;
    // True for five languages (zh-TW, en-US, ja-JP, ko-KR and ru-RU); of the channel texts only id
    // 424 is written.
    bool hasChannels;
};
constexpr FixtureLanguage kFixtureLanguages[] = {
    {"ar.txt", "0x0001", true, false},    {"zh-CN.txt", "0x0804", true, false},
    {"zh-TW.txt", "0x0404", true, true},  {"cs-CZ.txt", "0x0405", true, false},
    {"en-US.txt", "0x0409", true, true},  {"fr-FR.txt", "0x040C", true, false},
    {"de-DE.txt", "0x0407", true, false}, {"ja-JP.txt", "0x0411", true, true},
    {"ko-KR.txt", "0x0412", true, true},  {"pt-BR.txt", "0x0416", false, false},
    {"ru-RU.txt", "0x0419", true, true},  {"es.txt", "0x000A", true, false},
    {"tr-TR.txt", "0x041F", true, false},
};

using Fixture = std::map<std::string, std::vector<std::string>>;  // file -> lines

Fixture MakeFixture() {
    Fixture fixture;
    for (const FixtureLanguage& lang : kFixtureLanguages) {
        // English gets no marker and every other table a '~' in front, so 147 reads '~Warning' in
        // de-DE.txt while keeping the English placeholders, escapes and accelerator.
        const std::string mark = std::string(lang.file) == "en-US.txt" ? "" : "~";
        std::vector<std::string>& lines = fixture[lang.file];
        lines.push_back("# fixture table");
        lines.push_back(std::string("@langid ") + lang.langid);
        lines.push_back("147\t" + mark + "Warning");
        if (lang.hasMapOptions) lines.push_back("117\t" + mark + "Map options");
        // The C++ literal writes two backslashes to the file, the table's escape for one
        // backslash; the generated C string must show it escaped again as \\.
        lines.push_back("314\t" + mark + "Please make sure your disk is %c:\\\\ .");
        lines.push_back("330\t" + mark + "Copied %d of %s");
        // Each \\n here puts backslash and n into the file, the escape for a line break that the
        // line breaks check compares with English.
        lines.push_back("333\t" + mark + "Initialization failed.\\n\\nPossibly display resolution too low.");
        // The quotes keep the trailing blank, which an unquoted text may not end with; the marker
        // sits inside them.
        lines.push_back("339\t\"" + mark + "Speed : \"");
        lines.push_back("411\t" + mark + "&About KivPlayer");
        if (lang.hasChannels) lines.push_back("424\t" + mark + "Channel Selection");
    }
    return fixture;
}

// One change to the fixture: the line that starts with `prefix` is replaced (or removed when
// `line` is empty); an empty prefix appends `line`.
struct Edit {
    const char* file;
    const char* prefix;
    // nullopt removes the matched line; with an empty prefix it must hold a value, since Apply
    // appends *line.
    std::optional<std::string> line;
};

void Apply(Fixture& fixture, const Edit& edit) {
    std::vector<std::string>& lines = fixture.at(edit.file);
    if (edit.prefix[0] == '\0') {
        lines.push_back(*edit.line);
        return;
    }
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        // rfind from position 0 is a starts-with test; only the first matching line changes, and
        // prefixes end in a tab so '147\t' cannot match an id such as 1470.
        if (it->rfind(edit.prefix, 0) == 0) {
            if (edit.line) *it = *edit.line;
            else lines.erase(it);
            return;
        }
    }
    // FAIL returns from Apply only; the calling loop goes on and runs the compiler on the unedited
    // fixture.
    FAIL() << "fixture has no line starting with " << edit.prefix << " in " << edit.file;
}

std::vector<fs::path> WriteFixture(const Fixture& fixture, const fs::path& dir) {
    std::vector<fs::path> files;
    // The map hands the files over sorted by name, so every run passes them in the same order;
    // binary mode keeps each line end a single newline.
    for (const auto& [name, lines] : fixture) {
        std::ofstream out(dir / name, std::ios::binary);
        for (const std::string& line : lines) out << line << '\n';
        files.push_back(dir / name);
    }
    return files;
}

TEST(StringTableCompiler, AcceptsTheProgramsTables) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::vector<fs::path> tables;
    // Every .txt file in the program's strings directory is passed, in whatever order
    // directory_iterator yields.
    for (const auto& entry : fs::directory_iterator(fs::path(KIV_SOURCE_DIR) / "resources" / "strings")) {
        if (entry.path().extension() == ".txt") tables.push_back(entry.path());
    }
    const fs::path output = tmp.path() / "tables.cpp";
    const RunResult run = RunCompiler(output, tables);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(testutil::ReadText(output).find("CompiledStringTables()"), std::string::npos);
}

TEST(StringTableCompiler, AcceptsAFixtureThatKeepsEveryRule) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const fs::path output = tmp.path() / "tables.cpp";
    const RunResult run = RunCompiler(output, WriteFixture(MakeFixture(), tmp.path()));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string source = testutil::ReadText(output);
    EXPECT_NE(source.find(R"({314, "Please make sure your disk is %c:\\ ."})"), std::string::npos);
    EXPECT_NE(source.find(R"({339, "~Speed : "})"), std::string::npos);
    EXPECT_NE(source.find(R"(\n\nPossibly)"), std::string::npos);
}

// Each case edits a fresh fixture once, so its expected message can only come from that edit.
TEST(StringTableCompiler, RefusesBrokenTablesAndRemovesAnEarlierOutput) {
    const struct {
        const char* what;
        Edit edit;
        const char* message;
    } cases[] = {
        {"a translation lacks an id", {"de-DE.txt", "147\t", std::nullopt}, "missing id 147"},
        {"a language that has the channel texts lacks one", {"ja-JP.txt", "424\t", std::nullopt}, "missing id 424"},
        {"an id English lacks", {"de-DE.txt", "", "331\t~Extra"}, "id 331 is not in the English table"},
        {"Portuguese (Brazil) gets Map options", {"pt-BR.txt", "", "117\t~Map options"}, "id 117 must have no text"},
        {"French gets a channel text", {"fr-FR.txt", "", "424\t~Channel Selection"}, "id 424 must have no text"},
        {"placeholders swapped", {"de-DE.txt", "330\t", "330\t~Kopiert: %s von %d"}, "placeholders"},
        {"placeholder of another kind", {"fr-FR.txt", "314\t", "314\t~Disque %s:\\\\ ."}, "placeholders"},
        {"placeholder dropped", {"es.txt", "314\t", "314\t~Disco"}, "placeholders"},
        {"a stray percent sign", {"tr-TR.txt", "147\t", "147\t~100% Uyarı"}, "no placeholder"},
        {"line breaks lost", {"ru-RU.txt", "333\t", "333\t~Ошибка инициализации."}, "line breaks"},
        {"accelerator lost", {"ko-KR.txt", "411\t", "411\t~KivPlayer"}, "accelerator"},
        {"an id twice", {"de-DE.txt", "", "147\t~Nochmal"}, "appears twice"},
        {"an unknown escape", {"cs-CZ.txt", "147\t", "147\t~Upo\\zornění"}, "unknown escape"},
        {"a bare quote inside a text", {"cs-CZ.txt", "147\t", "147\t~Upo\"zornění"}, "double quote"},
        {"a blank at the end of an unquoted text", {"de-DE.txt", "147\t", "147\t~Warnung "}, "ends with a blank"},
        {"a quote that is not closed", {"de-DE.txt", "339\t", "339\t\"~Tempo : "}, "no closing quote"},
        {"an empty text", {"de-DE.txt", "147\t", "147\t\"\""}, "empty text"},
        {"a line without an id", {"de-DE.txt", "", "Warnung"}, "expected a string id"},
        {"an English id outside the program's ranges", {"en-US.txt", "", "116\tNothing"}, "outside"},
        {"two tables under one LANGID", {"de-DE.txt", "@langid", "@langid 0x040C"}, "already stored"},
        {"a LANGID that is no UI language", {"de-DE.txt", "@langid", "@langid 0x0410"}, "not one of the UI languages"},
        {"a table without its LANGID", {"de-DE.txt", "@langid", std::nullopt}, "no '@langid"},
        {"an unknown directive", {"de-DE.txt", "", "@language German"}, "unknown directive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ASSERT_FALSE(tmp.path().empty());
        Fixture fixture = MakeFixture();
        Apply(fixture, c.edit);
        const fs::path output = tmp.path() / "tables.cpp";
        // A stale file is written first, so the test shows the compiler deletes an old output on
        // refusal, not only that it writes none.
        std::ofstream(output) << "// stale output of an earlier build\n";
        const RunResult run = RunCompiler(output, WriteFixture(fixture, tmp.path()));
        // Exactly 1, which neither a signal's -1 nor a success's 0 can pass; the message check
        // below tells which rule refused.
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(output)) << "a refused table must not leave an output the build could use";
    }
}

TEST(StringTableCompiler, RefusesASetWithoutOneLanguage) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    Fixture fixture = MakeFixture();
    // Dropping tr-TR leaves twelve tables, each valid on its own, so only the rule over the whole
    // set can refuse.
    fixture.erase("tr-TR.txt");
    const RunResult run = RunCompiler(tmp.path() / "tables.cpp", WriteFixture(fixture, tmp.path()));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no string table for Turkish"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace strings_check_test
