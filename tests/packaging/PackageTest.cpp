// What `cmake --install` puts where, and the Debian package CPack makes of it: the programs, the images
// the program falls back on, the desktop entry with the per-user data option, the icon in the sizes desktops
// use, the manual pages, the copyright and changelog, the Qt 6 runtime the package depends on, and nothing
// lintian counts as an error or a warning.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "app/Desktop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Result of one child run: ExitCode stays -1 unless the child exited within the wait, and Output
// then holds either the captured output or the child's description.
struct TRun {
  int ExitCode = -1;
  std::string Output;
};

// Starts program with arguments, passing scratch and naming scratch/command.out as the output
// file, which is read back only after the child has exited.
TRun RunCommand(const std::string& program, std::vector<std::string> arguments, const std::string& scratch) {
  const std::string output = scratch + "/command.out";
  TChildProcess child({program, arguments, scratch, {}, output});
  TRun run;
  // A child still running after ten minutes, or one for which Exited() is false, leaves ExitCode
  // at -1 with the child's description as output, so a later check for exit code 0 fails and
  // prints why.
  if (!child.WaitForExit(600s) || !child.Exited()) {
    run.Output = child.Describe();
    return run;
  }
  run.ExitCode = child.ExitCode();
  run.Output = ReadFileBytes(output);
  return run;
}

// Lists every non-directory entry under root relative to root, so root/bin/orvel-ctl becomes
// "bin/orvel-ctl"; sorting makes the comparison independent of iteration order.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Each size names a hicolor directory that gets a PNG icon; the first test checks each PNG's
// pixels match its directory name.
const char* const IconSizes[] = {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"};

// The sorted install list relative to the prefix: 11 fixed paths, 8 icons, 4 switch images and 16
// button images, 39 in all; the package test reuses it under ./usr/.
std::vector<std::string> ExpectedFiles() {
  std::vector<std::string> files{"bin/orvel-control",
                                 "bin/orvel-ctl",
                                 "bin/orvel-unitsim",
                                 "share/bash-completion/completions/orvel-ctl",
                                 "share/man/man1/orvel-ctl.1.gz",
                                 "share/applications/orvel-control.desktop",
                                 "share/doc/orvel-control/changelog.gz",
                                 "share/doc/orvel-control/copyright",
                                 "share/icons/hicolor/scalable/apps/orvel-control.svg",
                                 "share/man/man1/orvel-control.1.gz",
                                 "share/man/man1/orvel-unitsim.1.gz"};
  for (const char* size : IconSizes)
    files.push_back(std::string("share/icons/hicolor/") + size + "/apps/orvel-control.png");
  for (const char* image : {"TitOn", "TitOff", "AuxOn", "AuxOff"})
    files.push_back(std::string("share/orvel-control/Bmp/") + image + ".bmp");
  // Button1.bmp to Button16.bmp, one per address 1 to 16.
  for (int address = 1; address <= 16; ++address)
    files.push_back("share/orvel-control/Bmp/Button" + std::to_string(address) + ".bmp");
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Package, TheInstallTreeHoldsTheProgramsTheirDataTheEntryTheIconAndTheManualPages) {
  TScratchDirectory scratch(false);
  const std::string prefix = scratch.Path() + "/prefix";
  const TRun install =
      RunCommand(ORVEL_CMAKE_COMMAND, {"--install", ORVEL_BUILD_DIR, "--prefix", prefix}, scratch.Path());
  ASSERT_EQ(install.ExitCode, 0) << install.Output;
  // Exact vector equality, so an extra installed file fails as much as a missing one.
  EXPECT_EQ(Files(prefix), ExpectedFiles());

  // The installed program runs, and finds its images in its installed data wherever it is started.
  const TRun version = RunCommand(prefix + "/bin/orvel-control", {"--version"}, scratch.Path());
  EXPECT_EQ(version.ExitCode, 0);
  // The expected text is joined at compile time with ORVEL_VERSION, so that macro must expand to a
  // string literal.
  EXPECT_EQ(version.Output, "orvel-control " ORVEL_VERSION "\n");
  EXPECT_EQ(RunCommand(prefix + "/bin/orvel-ctl", {"--version"}, scratch.Path()).Output, "orvel-ctl " ORVEL_VERSION "\n");
  // The completion completes the commands' words and the parameter names.
  const std::string complete = ". " + prefix + "/share/bash-completion/completions/orvel-ctl; "
                               "complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _orvel_ctl; "
                               "echo \"${COMPREPLY[*]}\"; }; complete_words orvel-ctl set 3 K1 l; "
                               "complete_words orvel-ctl --json param 3 K2.b; complete_words orvel-ctl re";
  // The script sources the installed completion and defines complete_words, which sets COMP_WORDS
  // and COMP_CWORD to the last word, calls _orvel_ctl and prints COMPREPLY; three calls give three
  // lines, e.g. "set 3 K1 l" gives "logo1 logo2".
  EXPECT_EQ(RunCommand("/bin/bash", {"-c", complete}, scratch.Path()).Output, "logo1 logo2\nK2.brightness\nrestore\n");
  bool found = false;
  // Passes if any directory searched from prefix/bin holds Bmp/TitOn.bmp; once found, || skips the
  // existence check for the rest.
  for (const auto& directory : InstalledDataDirectories(prefix + "/bin"))
    found = found || fs::exists(directory + "/Bmp/TitOn.bmp");
  EXPECT_TRUE(found);

  // The entry is valid and starts the program in the per-user data folder.
  const std::string entry = prefix + "/share/applications/orvel-control.desktop";
  const TRun validate = RunCommand("/usr/bin/desktop-file-validate", {entry}, scratch.Path());
  EXPECT_EQ(validate.ExitCode, 0) << validate.Output;
  const std::string text = ReadFileBytes(entry);
  // The newlines on both sides make the key start a line and the value end it, so an Exec line
  // with extra arguments fails.
  EXPECT_NE(text.find("\nExec=orvel-control --user-data\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=orvel-control\n"), std::string::npos) << text;

  for (const char* size : IconSizes) {
    const std::string file = prefix + "/share/icons/hicolor/" + size + "/apps/orvel-control.png";
    const QImage icon(QString::fromStdString(file));
    // An image that fails to load is null with size 0x0, so a missing or unreadable PNG fails here
    // too.
    EXPECT_EQ(QString("%1x%2").arg(icon.width()).arg(icon.height()).toStdString(), size);
    EXPECT_TRUE(icon.hasAlphaChannel());
  }
  const TRun man =
      RunCommand("/bin/gzip", {"-dc", prefix + "/share/man/man1/orvel-control.1.gz"}, scratch.Path());
  // rfind at position 0 returns 0 only when the page begins with this .TH header, version
  // included.
  EXPECT_EQ(man.Output.rfind(".TH ORVEL-CONTROL 1 \"2026\" \"ORVEL Control " ORVEL_VERSION "\"", 0), 0u)
      << man.Output;
  // Roff source escapes each hyphen as \-, so the option is searched for in that form.
  EXPECT_NE(man.Output.find("\\-\\-user\\-data"), std::string::npos);
}

TEST(Package, TheDebianPackageHoldsTheTreeUnderUsrAndDependsOnTheQt6Runtime) {
  TScratchDirectory scratch(false);
  const TRun pack = RunCommand(ORVEL_CPACK_COMMAND,
                        {"-G", "DEB", "-B", scratch.Path(), "--config", ORVEL_BUILD_DIR "/CPackConfig.cmake"},
                        scratch.Path());
  ASSERT_EQ(pack.ExitCode, 0) << pack.Output;
  std::string deb;
  // If scratch holds several .deb files, the last one in directory iteration order is taken; an
  // empty string means none was made.
  for (auto& entry : fs::directory_iterator(scratch.Path()))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << pack.Output;
  // Only the name's start is fixed; whatever follows the version's underscore is left open.
  EXPECT_EQ(fs::path(deb).filename().string().rfind("orvel-control_" ORVEL_VERSION "_", 0), 0u) << deb;

  const TRun contents = RunCommand("/usr/bin/dpkg-deb", {"-c", deb}, scratch.Path());
  ASSERT_EQ(contents.ExitCode, 0) << contents.Output;
  // Each expected file must show in the listing as " ./usr/<path>" ending its line, i.e. installed
  // under /usr.
  for (const auto& file : ExpectedFiles())
    EXPECT_NE(contents.Output.find(" ./usr/" + file + "\n"), std::string::npos)
        << file << "\n"
        << contents.Output;
  // Any "tests/" anywhere in the listing fails, whatever directory holds it.
  EXPECT_EQ(contents.Output.find("tests/"), std::string::npos) << "no test program goes into the package";

  const TRun depends = RunCommand("/usr/bin/dpkg-deb", {"-f", deb, "Depends"}, scratch.Path());
  // Substring search in the Depends field, so version constraints or alternatives around a name
  // still match.
  for (const char* package :
       {"libqt6core6", "libqt6gui6", "libqt6widgets6", "qt6-qpa-plugins", "libc6", "libstdc++6"})
    EXPECT_NE(depends.Output.find(package), std::string::npos) << package << " missing from " << depends.Output;
  const TRun recommends = RunCommand("/usr/bin/dpkg-deb", {"-f", deb, "Recommends"}, scratch.Path());
  EXPECT_NE(recommends.Output.find("qt6-translations-l10n"), std::string::npos) << recommends.Output;
  const TRun maintainer = RunCommand("/usr/bin/dpkg-deb", {"-f", deb, "Maintainer"}, scratch.Path());
  EXPECT_EQ(maintainer.Output, "Seed d1c69b7f maintainers <maintainers@users.noreply.c-seed-d1c69b7f.example>\n");

  // What lintian may still say is information only: hardening the build does not ask for, and the .comment
  // section that CPack's strip leaves.
  const TRun lintian = RunCommand("/usr/bin/lintian", {"--fail-on", "error,warning", deb}, scratch.Path());
  // With --fail-on error,warning lintian exits nonzero on any error or warning tag; information
  // tags leave the exit code at 0.
  EXPECT_EQ(lintian.ExitCode, 0) << lintian.Output;
}

}  // namespace
