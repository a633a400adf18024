// The command line, the per-user data folder, and what makes the program at home on a desktop: Qt's own
// texts in Russian, the icon, the installed data standing in for a missing Bmp folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <filesystem>
#include <map>

#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "toolkit/DataFiles.h"

namespace {

namespace fs = std::filesystem;

// The fake environment that Lookup reads; each test sets it whole, and a test that fills it clears
// it again so later tests start empty.
std::map<std::string, std::string> environment;
// Stands in for getenv when passed to ParseCommandLine: a name not in the map gives nullptr, as an
// unset variable would.
const char* Lookup(const char* name) {
  auto found = environment.find(name);
  return found == environment.end() ? nullptr : found->second.c_str();
}

// Puts a program name in front so the list has the shape of argv, where the first element is
// skipped; the pointers are string literals, so they stay valid for the call.
TCommandLine Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "orvel-control");
  return ParseCommandLine(int(arguments.size()), arguments.data(), Lookup);
}

TEST(CommandLine, NoArgumentRunsInTheWorkingDirectory) {
  const TCommandLine line = Parse({});
  EXPECT_EQ(line.Action, TCommandAction::caRun);
  EXPECT_EQ(line.DataDirectory, "");
  EXPECT_FALSE(line.FastBus);
  // --fast-bus is taken together with another option, not only on its own.
  EXPECT_TRUE(Parse({"--data-dir", "/srv/orvel", "--fast-bus"}).FastBus);
}

TEST(CommandLine, HelpAndVersionWinWhereverTheyStand) {
  EXPECT_EQ(Parse({"--help"}).Action, TCommandAction::caHelp);
  EXPECT_EQ(Parse({"-h"}).Action, TCommandAction::caHelp);
  // --version comes after --data-dir and its value, yet still decides the action.
  EXPECT_EQ(Parse({"--data-dir", "/tmp/x", "--version"}).Action, TCommandAction::caVersion);
  EXPECT_EQ(VersionText().rfind("orvel-control ", 0), 0u);
  EXPECT_EQ(std::string(HelpText).rfind(UsageText, 0), 0u) << "the help begins with the usage line";
  for (const char* form : {"rfc2217://HOST:PORT", "tcp://HOST:PORT"})
    EXPECT_NE(std::string(HelpText).find(form), std::string::npos) << "the help names " << form;
}

TEST(CommandLine, AFolderByNameOrThePerUserOne) {
  EXPECT_EQ(Parse({"--data-dir", "/srv/orvel"}).DataDirectory, "/srv/orvel");
  EXPECT_EQ(Parse({"--data-dir=/srv/orvel"}).DataDirectory, "/srv/orvel");
  environment = {{"HOME", "/home/op"}};
  // With only HOME set, the folder is HOME plus /.local/share/orvel-control; an absolute
  // XDG_DATA_HOME replaces that whole prefix, as the next case shows.
  EXPECT_EQ(Parse({"--user-data"}).DataDirectory, "/home/op/.local/share/orvel-control");
  environment = {{"HOME", "/home/op"}, {"XDG_DATA_HOME", "/data/op"}};
  EXPECT_EQ(Parse({"--user-data"}).DataDirectory, "/data/op/orvel-control");
  // A relative XDG_DATA_HOME is to be ignored.
  environment = {{"HOME", "/home/op"}, {"XDG_DATA_HOME", "data"}};
  // UserDataDirectory is called directly here, with the same lookup that --user-data goes through.
  EXPECT_EQ(UserDataDirectory(Lookup), "/home/op/.local/share/orvel-control");
  environment.clear();
}

TEST(CommandLine, AnythingElseIsRefusedWithTheReason) {
  // The cases cover an unknown long or single-dash option, a bare word, a Qt option with its value
  // missing, --data-dir with no value or an empty one, and --data-dir and --user-data together or
  // repeated.
  for (auto arguments : std::vector<std::vector<const char*>>{
           {"--bogus"}, {"COM3"}, {"-platform"}, {"-bogus"}, {"-reverse=1"}, {"--data-dir"}, {"--data-dir="},
           {"--data-dir", ""}, {"--data-dir", "/a", "--user-data"}, {"--user-data", "--user-data"}}) {
    const TCommandLine line = Parse(arguments);
    EXPECT_EQ(line.Action, TCommandAction::caRefuse) << arguments[0];
    EXPECT_FALSE(line.Error.empty());
  }
  EXPECT_EQ(Parse({"--bogus"}).Error, "unknown argument '--bogus'");
}

// Qt's own options are left for QApplication, with their values, wherever they stand.
TEST(CommandLine, QtsOwnOptionsPassThrough) {
  // Qt options are accepted with their value as the next argument or after '=', and beside the
  // program's own options.
  for (auto arguments : std::vector<std::vector<const char*>>{
           {"-platform", "offscreen"}, {"-stylesheet=/tmp/a.qss"}, {"-style", "Fusion", "-reverse"},
           {"-display", ":5", "--data-dir", "/srv/orvel"}}) {
    const TCommandLine line = Parse(arguments);
    EXPECT_EQ(line.Action, TCommandAction::caRun) << arguments[0] << ": " << line.Error;
  }
  EXPECT_EQ(Parse({"-display", ":5", "--data-dir", "/srv/orvel"}).DataDirectory, "/srv/orvel");
  // As in Qt, the argument after an option that takes a value is that value.
  EXPECT_EQ(Parse({"-style", "--user-data"}).DataDirectory, "");
}

TEST(DataFolder, IsCreatedWithItsParentsAndBecomesTheWorkingDirectory) {
  // EnterDataDirectory changes this process's working directory, so later code in the test
  // resolves relative paths from there.
  TScratchDirectory scratch(false);
  const std::string folder = scratch.Path() + "/xdg/orvel-control";
  std::string error;
  ASSERT_TRUE(EnterDataDirectory(folder, error)) << error;
  EXPECT_EQ(fs::current_path(), fs::path(folder));
  ASSERT_TRUE(EnterDataDirectory(folder, error)) << "an existing folder is fine: " << error;
  WriteFileBytes(scratch.Path() + "/file", "x");
  // A path that runs through a regular file cannot be created; the call returns false and names
  // the path in the error.
  EXPECT_FALSE(EnterDataDirectory(scratch.Path() + "/file/sub", error));
  EXPECT_NE(error.find(scratch.Path() + "/file/sub"), std::string::npos) << error;
}

TEST(Desktop, ImagesComeFromTheInstalledDataWhenTheWorkingDirectoryHasNoBmp) {
  TScratchDirectory installed(false);
  fs::create_directories(installed.Path() + "/bin");
  fs::create_directories(installed.Path() + "/share/orvel-control/Bmp");
  WriteFileBytes(installed.Path() + "/share/orvel-control/Bmp/TitOn.bmp", "BM");
  // From the bin folder it yields bin itself, then share/orvel-control beside it.
  const auto directories = InstalledDataDirectories(installed.Path() + "/bin");
  EXPECT_EQ(directories, (std::vector<std::string>{installed.Path() + "/bin",
                                                   installed.Path() + "/share/orvel-control"}));
  TScratchDirectory working(false);
  SetDataFileFallbacks(directories);
  EXPECT_EQ(ResolveDataFile("Bmp\\TitOn.bmp"), installed.Path() + "/share/orvel-control/Bmp/TitOn.bmp");
  // Button3.bmp was never written, yet it resolves into the installed Bmp: resolution goes by the
  // folder, and the name's case and backslash do not stop the match.
  EXPECT_EQ(ResolveDataFile("BMP\\Button3.bmp"), installed.Path() + "/share/orvel-control/Bmp/Button3.bmp");
  EXPECT_EQ(ResolveDataFile("COM.ini"), "COM.ini") << "the program's own files stay where it works";
  EXPECT_EQ(ResolveDataFile("Status3.log"), "Status3.log");
  // A Bmp folder of its own wins, even one that lacks the file asked for.
  fs::create_directory("bmp");
  EXPECT_EQ(ResolveDataFile("Bmp\\TitOn.bmp"), "bmp/TitOn.bmp");
  // Clears the fallbacks so later tests resolve only in their working directory.
  SetDataFileFallbacks({});
}

TEST(Desktop, QtsOwnTextsAreRussianAndTheProgramHasItsIcon) {
  EnsureApplication();
  ASSERT_TRUE(LoadQtTranslations(*qApp)) << "Qt's Russian translations are not installed";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Отмена");
  EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "&Copy").toStdString(), "&Копировать");
  const QIcon icon = ProgramIcon();
  // Each requested size comes back at that exact width.
  for (int size : {16, 32, 48, 256}) EXPECT_EQ(icon.pixmap(size, size).width(), size);
}

}  // namespace
