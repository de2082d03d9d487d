// Every program answers --help and --version and refuses a wrong argument, without a
// display and without doing its work; the command lines the suite starts them with pass
// through untouched.
#include "platform/cli/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace {

const char* const kPrograms[] = {"mellowin", "quillane",    "stowfold",  "brindle",
                                 "quenchor", "probemark",   "kestrelin", "kestrelout",
                                 "topc",     "toipod",      "addsong",   "getcover",
                                 "unmount",  "autoupdator", "nmsaccess", "nmsaccessu"};

// Started with no display: a program that opened a window instead of answering would end
// with Qt's complaint, and one that did its work is stopped by the time limit.
testing_support::RunResult start(const std::string& program, const std::string& arg) {
    return testing_support::run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                 "QT_QPA_PLATFORM", "timeout", "60",
                                 std::string(MLW_BINARY_DIR) + "/bin/" + program, arg});
}

TEST(CommandLine, EveryProgramAnswersHelpAndVersionAndRefusesAWrongOption) {
    for (const std::string program : kPrograms) {
        SCOPED_TRACE(program);
        const auto help = start(program, "--help");
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_NE(help.out.find("usage: " + program), std::string::npos) << help.out;
        const auto version = start(program, "--version");
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out.rfind(program + " (Mellowin) ", 0), 0u) << version.out;
        const auto wrong = start(program, "--frobnicate");
        EXPECT_EQ(wrong.exitCode, 2) << wrong.out << wrong.err;
        EXPECT_NE(wrong.err.find("'--frobnicate'"), std::string::npos) << wrong.err;
        EXPECT_NE(wrong.err.find("usage: " + program), std::string::npos) << wrong.err;
    }
    // A program that reads no command line refuses any argument.
    for (const char* program : {"mellowin", "probemark", "kestrelin", "autoupdator"}) {
        const auto extra = start(program, "extra");
        EXPECT_EQ(extra.exitCode, 2) << program << ": " << extra.err;
    }
}

// What the suite and its users start the programs with goes on to the program.
TEST(CommandLine, TheProgramsOwnCommandLinesPassThrough) {
    using platform::cli::Program;
    const Program worker{.name = "quillane", .takesArguments = true, .qt = true};
    const Program station{.name = "brindle", .takesArguments = true};
    const Program tool{.name = "toipod", .takesArguments = true, .options = {"m", "n", "fwguid"}};
    const Program plain{.name = "mellowin", .qt = true};
    const struct {
        const Program* program;
        std::vector<const char*> args;
        std::optional<int> answer;
    } cases[] = {
        {&worker, {"/export"}, std::nullopt},
        {&worker, {" /BURN "}, std::nullopt},
        // A switch with another lead character ends the worker by its own rule, quietly.
        {&worker, {"-export"}, std::nullopt},
        {&worker, {"--export"}, 2},
        {&station, {"/srv/config", "/srv/music"}, std::nullopt},
        {&tool, {"-m=E:", "-n=\"My iPod\"", "--fwguid=000A27001234"}, std::nullopt},
        {&tool, {"-m", "E:"}, std::nullopt},
        {&tool, {"-m=E:", "--force-it"}, 2},
        {&tool, {"-x"}, 2},
        // Qt's own options are the toolkit's, with their values.
        {&plain, {"-style", "Fusion", "-platform", "offscreen", "--reverse"}, std::nullopt},
        {&plain, {"-stylesheet=x.qss"}, std::nullopt},
        {&plain, {"-style"}, std::nullopt},
        {&plain, {"E:"}, 2},
        // Help wins wherever it stands, even after arguments that would be refused.
        {&plain, {"extra", "--help"}, 0},
        {&tool, {"-m=E:", "--version"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{c.program->name.c_str()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto got = platform::cli::answer(int(argv.size()), argv.data(), *c.program);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.answer) << c.program->name << " " << c.args.front();
    }
}

}  // namespace
