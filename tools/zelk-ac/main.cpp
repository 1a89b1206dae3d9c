// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac: shows what the access-control library makes of a configuration
// and why it allows or denies a call. Every answer comes from the
// library's own loading, merging, matching and deciding.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check.h"
#include "common/nearest_word.h"
#include "config_source.h"
#include "exit_status.h"
#include "learn.h"
#include "lint.h"
#include "monitor.h"
#include "output.h"
#include "rules.h"
#include "show.h"
#include "status.h"
#include "zelk_ac.h"

namespace {

using namespace zelk::tool;

// Shared by the top-level footer and, through AddCommand, by every command's footer, so one edit
// changes every --help text; the words must stay in step with the exit codes that Run and the Run*
// functions return.
constexpr char kExitStatuses[] =
    "Exit status: 0 done (check: allowed; lint: no errors; status: the bus enforces),\n"
    "1 check: denied (status: the bus does not enforce), 2 bad arguments, 3 lint: errors\n"
    "found, 4 could not do the job (a --root that cannot be read, a bus that cannot be\n"
    "reached; lint: also a --root that holds none of the three levels).\n";

// What every command takes, and what the commands were given.
struct Arguments {
    // Filled by the --root option that AddCommand gives each command; after parsing, Run copies it
    // into the chosen command's options, or passes it straight to RunRules.
    std::string root_dir;
    // Bound by AddBus for rules, check, monitor, status and learn; show keeps its own optional
    // --bus in show.bus instead.
    std::string bus;
    // One flag serves every command; Run copies it into the chosen command's options after
    // parsing.
    bool json = false;
    ShowOptions show;
    // show's raw positional words, up to two; ReadShowWords turns them into show.type and
    // show.name after parsing.
    std::vector<std::string> show_words;
    LintOptions lint;
    // check.pid stays at zero or below unless --pid was given, because CLI::PositiveNumber rejects
    // anything else; Run relies on this to require a caller.
    CheckOptions check;
    MonitorOptions monitor;
    StatusOptions status;
    LearnOptions learn;
};

// Every command gets --root, --json and a footer of its examples followed by the exit statuses,
// all bound to the same Arguments fields. Sharing is sound because require_subcommand(1) lets only
// one command be parsed. Returns the command so that callers can add its own options.
CLI::App* AddCommand(CLI::App& app, Arguments& args, const char* name, const char* description,
                     const std::string& examples) {
    CLI::App* command = app.add_subcommand(name, description);
    command
        ->add_option(
            "--root", args.root_dir,
            "Treat DIR as the file-system root of the three levels (DIR/usr/share/qel/zelk, "
            "DIR/etc/qel/zelk, DIR/var/lib/qel/zelk); default: the real roots")
        ->type_name("DIR");
    command->add_flag("--json", args.json, "Print JSON instead of text");
    // The examples are joined to kExitStatuses with nothing between them, so each examples text
    // must end in a newline.
    command->footer(examples + kExitStatuses);
    return command;
}

// A required option, so leaving out --bus fails parsing with a CLI::ParseError, which Run turns
// into the usage exit. Each caller supplies its own help text.
void AddBus(CLI::App& command, Arguments& args, const char* help) {
    command.add_option("--bus", args.bus, help)->type_name("BUS")->required();
}

CLI::App* AddShow(CLI::App& app, Arguments& args) {
    CLI::App* show =
        AddCommand(app, args, "show",
                   "Show the effective (merged) records with the files and levels they came from",
                   "Examples:\n  zelk-ac show --root examples/desktop\n"
                   "  zelk-ac show --root examples/desktop policy notes-app\n");
    // Optional here, and written to show.bus rather than args.bus, which is why show does not use
    // AddBus.
    show->add_option("--bus", args.show.bus, "Only the records that take part in this bus's rules")
        ->type_name("BUS");
    // Zero, one or two words are accepted; ReadShowWords decides what they mean once parsing is
    // done.
    show->add_option("what", args.show_words, "[entity|mode|policy] [NAME]")->expected(0, 2);
    return show;
}

// The caller's options: --pid, or --exe with an optional --app-id.
CLI::Option* AddCaller(CLI::App& check, Arguments& args) {
    // CLI::PositiveNumber rejects zero and negative values, so a pid of zero or below after
    // parsing means --pid was left out.
    CLI::Option* pid =
        check
            .add_option("--pid", args.check.pid,
                        "The calling process; its identity comes from the identity daemon")
            ->type_name("PID")
            ->check(CLI::PositiveNumber);
    // Giving --exe together with --pid is a parse error. The option itself is returned so Run can
    // ask whether --exe was given, even with an empty path.
    CLI::Option* exe =
        check
            .add_option("--exe", args.check.exe, "The caller's executable path (instead of --pid)")
            ->type_name("PATH")
            ->excludes(pid);
    // Giving --app-id without --exe is a parse error.
    check.add_option("--app-id", args.check.app_id, "The caller's application id, with --exe")
        ->type_name("ID")
        ->needs(exe);
    return exe;
}

// ret_exe receives the --exe option for Run's after-parse check that some caller was named.
CLI::App* AddCheck(CLI::App& app, Arguments& args, CLI::Option*& ret_exe) {
    CLI::App* check = AddCommand(
        app, args, "check", "Decide one method call as the library would, and explain why",
        "Examples:\n"
        "  zelk-ac check --root examples/desktop --bus session --exe /usr/bin/qel-settings \\\n"
        "      --destination org.qel.DesktopSettings --path /org/qel/DesktopSettings \\\n"
        "      --interface org.qel.DesktopSettings --member SetWallpaper\n"
        "  zelk-ac check --bus system --pid 4242 --destination org.example.Service \\\n"
        "      --path /org/example/Service --interface org.freedesktop.DBus.Properties \\\n"
        "      --property-interface org.example.Service --member Get\n");
    AddBus(*check, args, "The bus the broker serves, as entities name it in dbus_type");
    ret_exe = AddCaller(*check, args);
    // The three required call fields share one setup; each help text is built from the option name
    // without its two dashes, so "--destination" gives "The call's destination".
    const std::pair<const char*, std::string*> fields[] = {
        {"--destination", &args.check.destination},
        {"--path", &args.check.path},
        {"--member", &args.check.member},
    };
    for (const auto& [name, value] : fields) {
        // name + 2 moves the pointer past the leading "--".
        check->add_option(name, *value, std::string("The call's ") + (name + 2))
            ->type_name("NAME")
            ->required();
    }
    // The callback writes the field only when the option appears, so a left-out --interface keeps
    // the field's initial value; this is how the call without an interface header described in the
    // help text reaches RunCheck.
    check
        ->add_option_function<std::string>(
            "--interface", [&args](const std::string& value) { args.check.interface = value; },
            "The call's interface; leave it out for a call without an interface header, which "
            "every rule's interface key selects")
        ->type_name("NAME");
    // As with --interface, the field is touched only when the option is given.
    check
        ->add_option_function<std::string>(
            "--property-interface",
            [&args](const std::string& value) { args.check.property_interface = value; },
            "For a call on org.freedesktop.DBus.Properties (and only there): its first "
            "argument, the interface whose property is read or set; without it (or empty) the "
            "call may reach every interface's properties, and every interface key selects it")
        ->type_name("IFACE");
    // Repeatable: each occurrence adds one name to the vector.
    check
        ->add_option("--recipient-name", args.check.recipient_names,
                     "A name of the connection the call reaches: its unique name, or a well-known "
                     "name it owns, is queued for or owned earlier (repeatable); without it the "
                     "destination is its only name")
        ->type_name("NAME");
    check
        ->add_option("--address", args.check.address,
                     "Ask the bus at this D-Bus address for the names of the connection the call "
                     "reaches (needed for a unique-name destination, unless --recipient-name "
                     "names them)")
        ->type_name("ADDRESS");
    return check;
}

// Run ignores the returned command, because monitor is the branch Run takes when no other command
// was parsed.
CLI::App* AddMonitor(CLI::App& app, Arguments& args) {
    CLI::App* monitor = AddCommand(
        app, args, "monitor",
        "Watch the method calls on a running bus and print what the library decides for each "
        "one a rule selects (changes nothing on the bus)",
        "Examples:\n"
        "  sudo zelk-ac monitor --bus system\n"
        "  sudo zelk-ac monitor --bus session --address unix:path=/run/user/1000/bus --json\n"
        "Monitoring needs root (or the bus's own user); the identity daemon must run.\n"
        "Each line (--json: one JSON object per line): time, sender, pid, executable,\n"
        "application id, destination, path, interface, member, the names of the connection\n"
        "the call reaches, the decision, and each rule that selected the call with its\n"
        "decision and reason.\n");
    // Required even when --address is given, because --bus also chooses which rules apply.
    AddBus(*monitor, args,
           "The bus the rules are for, as entities name it in dbus_type; system and session also "
           "name where to connect");
    monitor
        ->add_option("--address", args.monitor.address,
                     "Connect to the bus at this D-Bus address instead")
        ->type_name("ADDR");
    return monitor;
}

CLI::App* AddStatus(CLI::App& app, Arguments& args) {
    CLI::App* status = AddCommand(
        app, args, "status",
        "Ask a running bus whether it enforces the rules: mode, rules in force and since when, "
        "refused files, and whether a reload or an update is due",
        "Examples:\n"
        "  zelk-ac status --bus system\n"
        "  zelk-ac status --bus session --json\n"
        "Any user may ask; --root names the configuration the rules were built from, to tell\n"
        "whether it changed since.\n");
    // Only the help text differs from the other commands; --bus is still required.
    AddBus(*status, args, "system or session (where to connect), or a name with --address");
    status
        ->add_option("--address", args.status.address,
                     "Connect to the bus at this D-Bus address instead")
        ->type_name("ADDR");
    return status;
}

CLI::App* AddLearn(CLI::App& app, Arguments& args) {
    CLI::App* learn = AddCommand(
        app, args, "learn",
        "Propose the grants that would have allowed the calls a bus recorded (its denial lines "
        "in audit or enforce mode, monitor lines), with the calls each comes from, as a diff "
        "against the configuration",
        "Examples:\n"
        "  zelk-ac learn --root examples/desktop --bus session \\\n"
        "      --log examples/learn/audit.log --output /tmp/learned\n"
        "  sudo zelk-ac learn --bus system --journal --apply etc\n"
        "Callers without an identity are never granted anything; interpreters and other\n"
        "general-purpose programs are proposed as subjects only with a warning. Nothing is\n"
        "written without --output or --apply.\n");
    AddBus(*learn, args, "The bus the rules are for, as entities name it in dbus_type");
    // The four sources, --log, --journal, --journal-file and --monitor-file, may be combined; Run
    // requires at least one of them.
    learn->add_option("--log", args.learn.logs, "A log file of the bus's denial lines ('-': stdin)")
        ->type_name("FILE");
    learn->add_flag("--journal", args.learn.journal,
                    "Read the bus's denial lines from the journal (journalctl -o json)");
    learn
        ->add_option("--journal-file", args.learn.journal_files,
                     "Saved output of journalctl -o json ('-': stdin)")
        ->type_name("FILE");
    learn
        ->add_option("--monitor-file", args.learn.monitor_files,
                     "Saved output of zelk-ac monitor --json ('-': stdin)")
        ->type_name("FILE");
    // capture_default_str makes --help show the value that LearnOptions already holds before
    // parsing.
    learn
        ->add_option("--bus-unit", args.learn.bus_unit,
                     "The bus's systemd unit: only journal entries it wrote count")
        ->capture_default_str()
        ->type_name("UNIT");
    learn
        ->add_option("--bus-user", args.learn.bus_user,
                     "The bus's user: only journal entries it or root wrote count")
        ->capture_default_str()
        ->type_name("USER");
    CLI::Option* output =
        learn
            ->add_option("--output", args.learn.output_dir,
                         "Write the proposed files below DIR, laid out as a level root "
                         "(DIR/entity.d, DIR/policy.d)")
            ->type_name("DIR");
    // --apply and --output cannot be given together; with neither, learn writes no files.
    learn
        ->add_option("--apply", args.learn.apply_level,
                     "Write the proposed files into this level of the configuration: etc (the "
                     "administrator's) or var-lib")
        ->type_name("LEVEL")
        ->excludes(output);
    return learn;
}

// show's words: an optional record type, then an optional name.
void ReadShowWords(Arguments& args) {
    const std::vector<std::string>& words = args.show_words;
    if (!words.empty() && (words[0] == "entity" || words[0] == "mode" || words[0] == "policy")) {
        args.show.type = words[0];
        if (words.size() == 2) args.show.name = words[1];
    } else if (words.size() == 1) {
        args.show.name = words[0];
    } else if (words.size() == 2) {
        // Two words whose first is not a record type are ambiguous, so parsing fails instead of
        // guessing.
        throw CLI::ValidationError(
            "what", "the first word must be entity, mode or policy, not '" + words[0] + "'");
    }
}

// "zelk-ac 0.1.0": the version of the library the tool runs with.
std::string VersionText() {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    // The library fills the three numbers. The text is built before parsing so that --version can
    // print it.
    ZelkAcGetLibVersion(&major, &minor, &patch);
    return "zelk-ac " + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(patch);
}

// A first word that is no option and names no command: says so, with the
// nearest command when it looks like a typing mistake. Returns whether it
// complained.
bool ComplainAboutUnknownCommand(const CLI::App& app, int argc, char** argv) {
    // A missing word, or one starting with '-' such as --help or --version, is left to CLI11.
    if (argc < 2 || argv[1][0] == '-') return false;
    const std::string word = argv[1];
    std::vector<std::string> names;
    // An empty filter lists every registered command, so this must run after all the Add* calls;
    // Run calls it only after adding them.
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    if (std::find(names.begin(), names.end(), word) != names.end()) return false;
    // An empty result means no command is close enough, so the full list of commands is printed
    // instead.
    const std::string nearest = zelk::NearestWord(word, names);
    std::cerr << "zelk-ac: unknown command " << Quoted(word);
    if (nearest.empty()) {
        std::cerr << "; the commands are";
        for (const std::string& name : names) std::cerr << ' ' << name;
        std::cerr << '\n';
    } else {
        std::cerr << ", did you mean " << Quoted(nearest) << "?\n";
    }
    std::cerr << "Run 'zelk-ac --help' for usage.\n";
    return true;
}

int Run(int argc, char** argv) {
    CLI::App app{
        "zelk-ac: check access-control configuration for D-Bus method calls and see "
        "what the library decides.",
        "zelk-ac"};
    // Exactly one command must be given. This lets the shared Arguments fields, the front() call
    // below and the final fall-through to monitor assume one parsed command.
    app.require_subcommand(1);
    app.set_version_flag("--version", VersionText(), "Print the version and exit");
    app.footer(std::string("Run 'zelk-ac COMMAND --help' for the options of a command.\n") +
               kExitStatuses);
    Arguments args;
    CLI::App* lint = AddCommand(
        app, args, "lint",
        "Check every configuration file of the three levels and report, per file, what is wrong",
        "Examples:\n  zelk-ac lint --strict --root examples/desktop\n"
        "  zelk-ac lint --bus-name kiosk      (services on a bus named kiosk are expected)\n");
    lint->add_flag("--strict", args.lint.strict,
                   "Make the mistakes that widen or drop a rule errors: unknown keys, members "
                   "with pattern characters, mode and operation words without a permission, "
                   "overrides that reset a value by leaving its key out");
    lint->add_option("--bus-name", args.lint.extra_buses,
                     "Accept NAME as a bus in dbus_type besides system and session (repeatable)")
        ->type_name("NAME");
    CLI::App* show = AddShow(app, args);
    CLI::App* rules = AddCommand(
        app, args, "rules", "List the rules of a bus with the match-rule texts the broker receives",
        "Example:\n  zelk-ac rules --root examples/desktop --bus session\n");
    AddBus(*rules, args, "The bus the broker serves, as entities name it in dbus_type");
    CLI::Option* exe = nullptr;
    CLI::App* check = AddCheck(app, args, exe);
    AddMonitor(app, args);
    CLI::App* status = AddStatus(app, args);
    CLI::App* learn = AddLearn(app, args);

    // Checked before app.parse so that a mistyped command gets the nearest-command hint instead of
    // CLI11's own message; it returns the usage exit.
    if (ComplainAboutUnknownCommand(app, argc, argv)) return kExitUsage;
    try {
        app.parse(argc, argv);
        // The options can express that --pid and --exe exclude each other, but not that one of
        // them is required, so that is enforced here. pid <= 0 means --pid was absent, and count()
        // catches an --exe given even as an empty string.
        if (check->parsed() && args.check.pid <= 0 && exe->count() == 0) {
            throw CLI::RequiredError("give the caller with --pid PID or --exe PATH");
        }
        // Runs only after a successful parse, so its ValidationError still lands in the same
        // catch.
        if (show->parsed()) ReadShowWords(args);
        const LearnOptions& l = args.learn;
        // Learning needs something the bus recorded; options alone are not enough.
        if (learn->parsed() && l.logs.empty() && l.journal_files.empty() &&
            l.monitor_files.empty() && !l.journal) {
            throw CLI::RequiredError(
                "give what the bus recorded: --log, --journal, --journal-file or --monitor-file");
        }
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the error. It returns 0 for --help and
        // --version, which map to kExitOk; any other parse failure maps to kExitUsage.
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    // What the library's connection to the identity daemon reports comes out
    // as this command's own lines from here on.
    const IdentityReports identity_reports(app.get_subcommands().front()->get_name());
    if (lint->parsed()) {
        // The shared fields are copied into the command's own options only now, after parsing has
        // filled them.
        args.lint.root_dir = args.root_dir;
        args.lint.json = args.json;
        return RunLint(args.lint, std::cout, std::cerr);
    }
    // RunRules takes the shared fields directly rather than an options struct.
    if (rules->parsed()) return RunRules(args.root_dir, args.bus, args.json, std::cout, std::cerr);
    if (show->parsed()) {
        args.show.root_dir = args.root_dir;
        args.show.json = args.json;
        return RunShow(args.show, std::cout, std::cerr);
    }
    if (check->parsed()) {
        args.check.root_dir = args.root_dir;
        args.check.bus = args.bus;
        args.check.json = args.json;
        return RunCheck(args.check, std::cout, std::cerr);
    }
    if (status->parsed()) {
        args.status.root_dir = args.root_dir;
        args.status.bus = args.bus;
        args.status.json = args.json;
        return RunStatus(args.status, std::cout, std::cerr);
    }
    if (learn->parsed()) {
        args.learn.root_dir = args.root_dir;
        args.learn.bus = args.bus;
        args.learn.json = args.json;
        return RunLearn(args.learn, std::cout, std::cerr);
    }
    // Each of the other six commands returned above, so only monitor can remain.
    args.monitor.root_dir = args.root_dir;
    args.monitor.bus = args.bus;
    args.monitor.json = args.json;
    return RunMonitor(args.monitor, std::cout, std::cerr);
}

}  // namespace

// Parse errors are handled inside Run; any other exception that escapes it prints its message and
// gives kExitFailure, as does a thrown non-exception.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "zelk-ac: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "zelk-ac: unexpected failure\n";
    }
    return kExitFailure;
}
