// toipod: the work file in the temp folder written back as the iPod's database.
//   toipod -m=E: -n="iPod name" [--fwguid=000A2700XXXXXXXX]
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <string>

#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/tool_support.h"
#include "outside/ipoddb/work_file.h"
#include "platform/cli/command_line.h"
#include "platform/memory/huge_pages.h"
#include "platform/memory/present_memory.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "toipod",
        .usage = "toipod -m=E: [-n=\"iPod name\"] [--fwguid=GUID]",
        .about =
            "Writes the work file in the temp folder back as the iPod's database (exit 0 written, "
            "1 failed, 3 work file does not parse, 4 some smart-playlist rules not kept, 5 the "
            "database was changed by another program since it was read: not written, 6 the edit "
            "list handed in cannot be used and no work file stands to write instead: not "
            "written).",
        .takesArguments = true,
        .options = {"m", "mount", "n", "ipod-name", "fwguid", "g"}};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    using namespace ipoddb;
    // A file that may not grow further is a write error to report, not the end of the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cl =
        parseCommandLine(argc, argv, {"m", "mount", "n", "ipod-name", "fwguid", "g"});
    const std::string mount = cl.has("m") ? cl.value("m") : cl.value("mount");
    // Before any file is opened or thread started: the tool may start itself once more.
    platform::memory::useHugePagesFor(argv, databaseSize(mount));
    if (mount.empty() || cl.has("h") || cl.has("help")) {
        std::fprintf(stderr, "usage: toipod -m=E: [-n=\"iPod name\"] [--fwguid=GUID]\n");
        return 2;
    }
    IpodDrive drive;
    platform::memory::PresentBuffer text;
    std::string workFile;
    std::string stampFile;
    // The caller may hand only its edits, found against the database as it read it: the work
    // file is then read only when they cannot be used, once the caller says it stands (it may
    // still be writing it until then).
    const char* editList = std::getenv(kEditListVariable);
    // Started before the list is made: the database is read meanwhile and the list awaited.
    const char* editWait = editList && *editList ? std::getenv(kEditListWaitVariable) : nullptr;
    try {
        drive = resolveIpodDrive(mount);
        workFile = workFilePath(drive.letter).string();
        // Left only by a write that knows the stamp of what it wrote: one of an earlier run
        // would name a database no longer there.
        stampFile = writtenStampPath(workFile);
        if (::unlink(stampFile.c_str()) != 0 && errno != ENOENT) stampFile.clear();
        if (!editList || !*editList) text = readWholeFile(workFile);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "toipod: %s; the iPod was not changed\n", e.what());
        return 1;
    }
    // The list's songs are read on another core while the database is read, each text left
    // where it lies in the list's bytes: both go to the write, which lets them go once it is
    // done with them.
    struct Handed {
        platform::memory::PresentBuffer text;
        ListedEdits edits;
    };
    // Whether the caller's work file stands whole: a list handed at the start says so, and one
    // awaited says so once it (or the request for the whole file) is in place. From then on a
    // list this run cannot use is made good here, by the whole write of the work file: the
    // caller never starts a second run for it.
    const auto workFileStands =
        std::make_shared<std::atomic<bool>>(editList && *editList && !(editWait && *editWait));
    const auto read = [](std::shared_ptr<Handed> handed) {
        handed->edits = readEditList(handed->text.view());
        return std::shared_ptr<const ListedEdits>(handed, &handed->edits);
    };
    std::string database;
    std::future<std::shared_ptr<const ListedEdits>> edits;
    if (editWait && *editWait) {
        // The list is checked against the database the caller expects, which it then names.
        const char* expected = std::getenv(kExpectedDatabaseVariable);
        if (!expected || !looksLikeStamp(expected)) {
            std::fprintf(stderr,
                         "toipod: an edit list to wait for names no database; the iPod was not "
                         "changed\n");
            return 6;
        }
        database = expected;
        edits = std::async(std::launch::async, [list = std::string(editList),
                                                wait = std::string(editWait), database, read,
                                                workFileStands] {
            try {
                auto handed = std::make_shared<Handed>();
                handed->text = awaitEditList(list, wait);
                *workFileStands = true;
                if (editListDatabase(handed->text.view()) != database)
                    throw EditListError("it names another state of the database than the caller's");
                if (asksForWholeFile(handed->text.view()))
                    throw EditListError("the caller found no edits to make where they lie");
                return read(std::move(handed));
            } catch (const EditListError& e) {
                throw EditListUnusable(e.what());
            }
        });
    } else if (editList && *editList) {
        // A list that cannot be read is no list: the work file beside it holds the same edits.
        try {
            text = readWholeFile(editList);
            database = editListDatabase(text.view());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "toipod: %s; the whole work file is written instead\n",
                         EditListUnusable(e.what()).what());
            try {
                text = readWholeFile(workFile);
            } catch (const std::exception& e) {
                // Without a work file to make it good, the list is one this run cannot use.
                std::fprintf(stderr, "toipod: %s; the iPod was not changed\n", e.what());
                return 6;
            }
            editList = nullptr;
        }
    }
    if (editList && *editList && !(editWait && *editWait)) {
        auto handed = std::make_shared<Handed>();
        handed->text = std::move(text);
        edits = std::async(std::launch::async, [handed = std::move(handed), read]() mutable {
            try {
                return read(std::move(handed));
            } catch (const EditListError& e) {
                throw EditListUnusable(e.what());
            }
        });
    }
    try {
        WriteOptions opts;
        opts.ipodName = cl.has("n") ? cl.value("n") : cl.value("ipod-name");
        opts.firewireGuid = cl.has("fwguid") ? cl.value("fwguid") : cl.value("g");
        opts.ipod = drive.root;
        // The caller's merge was made onto this database: one another program wrote since is
        // not replaced, so the caller can merge again.
        if (const char* expected = std::getenv(kExpectedDatabaseVariable))
            opts.expectedDatabase = expected;
        // The list was read whole before: taken away, it tells the caller that only the disk
        // is waited for now.
        if (edits.valid())
            opts.bytesOut = [list = std::string(editList)] { ::unlink(list.c_str()); };
        // Left before the new database takes its place: a tool ended after that (killed, or
        // failing on the device) still tells its caller what the iPod holds.
        if (!stampFile.empty())
            opts.replacing = [&stampFile](const std::string& stamp) {
                try {
                    writeFileAtomically(stampFile, stamp, false);
                } catch (const std::exception&) {
                }
            };
        // The whole work file is read before anything is written: one that does not parse
        // leaves the iPod as it was.
        const auto writeWhole = [&] {
            return writeITunesDB(drive.mountpoint.string(), text.view(), opts);
        };
        WriteReport report;
        if (!edits.valid()) {
            report = writeWhole();
        } else {
            try {
                report = writeITunesDBEdits(
                    drive.mountpoint.string(), database, [&edits] { return edits.get(); }, opts);
            } catch (const EditListValueRefused&) {
                throw;  // the work file asks for the same value
            } catch (const EditListUnusable& e) {
                // A write given up before it asked for the list learns only now whether the
                // caller's work file stands.
                if (edits.valid()) edits.wait();
                if (!*workFileStands) throw;
                try {
                    text = readWholeFile(workFile);
                } catch (const std::exception& missing) {
                    throw EditListUnusable(std::string(e.what()) + ", and the work file (" +
                                           missing.what() + ") cannot be written instead");
                }
                std::fprintf(stderr, "toipod: %s; the whole work file is written instead\n",
                             e.what());
                report = writeWhole();
            }
        }
        for (const std::string& w : report.warnings)
            std::fprintf(stderr, "toipod: warning: %s\n", w.c_str());
        for (const std::string& w : report.rulesNotKept)
            std::fprintf(stderr, "toipod: not kept: %s\n", w.c_str());
        // Not having it only makes the caller read the database to learn it.
        if (!report.writtenStamp.empty() && !stampFile.empty()) {
            try {
                writeFileAtomically(stampFile, report.writtenStamp, false);
            } catch (const std::exception&) {
            }
        }
        // The database is written, but not as the work file asked: the caller must know.
        return report.rulesNotKept.empty() ? 0 : 4;
    } catch (const EditListUnusable& e) {
        std::fprintf(stderr, "toipod: %s; the iPod was not changed\n", e.what());
        return 6;
    } catch (const DatabaseChanged& e) {
        std::fprintf(stderr, "toipod: %s; the iPod was not changed\n", e.what());
        return 5;
    } catch (const ParseError& e) {
        std::fprintf(stderr,
                     "toipod: the work file does not parse (%s); the iPod was not changed\n",
                     e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "toipod: %s\n", e.what());
        return 1;
    }
}
